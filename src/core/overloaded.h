#pragma once

namespace mq::core {

// An overload set of lambdas for std::visit: one handler per alternative. Without a generic
// (auto) handler, an alternative that has none fails to compile.
template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace mq::core
