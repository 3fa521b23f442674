#include <fmt/format.h>

#include "platform/desktop_opener.h"
#include "platform/process.h"

namespace mq::platform {

Status open_on_desktop(const std::string& target, std::chrono::milliseconds wait,
                       std::stop_token stop) {
    // xdg-open ends once the handler took the target (or failed to); its exit status says which.
    ProcessOptions options;
    options.leaves_programs_running = true;  // the mail program or browser it opens stays
    auto run = Process::stream({"xdg-open", target}, options, {}, wait, std::move(stop));
    if (!run) return run.error();
    if (run->stopped) return make_error("stopped", "xdg-open abgebrochen");
    if (run->timed_out) return make_error("timeout", "xdg-open antwortet nicht");
    if (run->exit_code != 0) {
        return make_error("exit", fmt::format("xdg-open endete mit {}", run->exit_code));
    }
    return Ok{};
}

}  // namespace mq::platform
