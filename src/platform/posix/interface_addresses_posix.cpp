/*
 * Lists the IPv4 and IPv6 addresses of the network interfaces as text, one entry per address, so
 * an interface with several addresses appears several times. A failed query gives an empty list.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "platform/interface_addresses.h"

namespace mq::platform {

std::vector<InterfaceAddress> interface_addresses() {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        // getifaddrs also lists interfaces that have no address, with a null ifa_addr.
        if (!it->ifa_addr || !it->ifa_name) continue;
        std::string name = it->ifa_name;
        // "eth0:1" is an alias label of eth0.
        name = name.substr(0, name.find(':'));
        char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
        if (it->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
            out.push_back({name, "IPv4", text});
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
            if (!inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) continue;
            std::string address = text;
            // A nonzero scope ties the address to one link, so the interface is appended, as in
            // fe80::1%eth0.
            if (in6->sin6_scope_id != 0) address += "%" + std::string(it->ifa_name);
            out.push_back({name, "IPv6", address});
        }
    }
    freeifaddrs(list);
    return out;
}

}  // namespace mq::platform
