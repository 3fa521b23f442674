#pragma once

#include <string>
#include <vector>

namespace mq::platform {

// One IP address of a network interface as the system lists it.
struct InterfaceAddress {
    std::string interface;  // the interface name ("eth0"); an alias label names its interface
    std::string kind;       // "IPv4" or "IPv6"
    std::string address;    // dotted or colon form; a link-local IPv6 address ends in "%" zone
};

// The IPv4 and IPv6 addresses of every interface, in the system's order; empty when they
// cannot be read.
std::vector<InterfaceAddress> interface_addresses();

}  // namespace mq::platform
