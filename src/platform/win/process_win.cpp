// Windows child processes: not built yet; every start reports an error result.
#include <array>

#include "platform/process.h"
#include "platform/process_internal.h"

namespace mq::platform {

struct Process::Impl {
    std::array<detail::StreamText, 2> text;
};

namespace detail {

StreamText& stream_text(Process::Impl& impl, ProcessStream stream) {
    return impl.text[stream == ProcessStream::out ? 0 : 1];
}

std::size_t read_raw(Process::Impl&, ProcessStream, char*, std::size_t) {
    return 0;
}

}  // namespace detail

namespace {
Error unsupported() {
    return make_error("start_failed", "starting processes is not available");
}
}  // namespace

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::~Process() = default;

Result<std::unique_ptr<Process>> Process::start(const std::vector<std::string>&,
                                                const ProcessOptions&) {
    return unsupported();
}
Result<int> Process::start_detached(const std::vector<std::string>&, const ProcessOptions&) {
    return unsupported();
}
Result<ProcessRun> Process::run(const std::vector<std::string>&, const ProcessOptions&,
                                std::optional<std::chrono::milliseconds>) {
    return unsupported();
}
int Process::pid() const {
    return -1;
}
std::optional<int> Process::wait_for(std::chrono::milliseconds) {
    return std::nullopt;
}
std::optional<int> Process::exit_code() {
    return std::nullopt;
}
bool Process::running() {
    return false;
}
void Process::terminate() {}
void Process::kill() {}
std::optional<int> Process::stop(std::chrono::milliseconds) {
    return std::nullopt;
}
void Process::close_pipes() {}

}  // namespace mq::platform
