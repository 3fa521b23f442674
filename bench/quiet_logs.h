// The logs a bench run does not keep: the protocol's log files and window messages dropped, and
// its running-action text empty. A bench that measures a log hands in its own.
#pragma once

#include <string>

#include "core/app_log.h"
#include "core/protocol_log.h"
#include "core/text_source.h"

struct QuietAppLogOutlets : mq::core::AppLogFiles, mq::core::ProtocolPosts, mq::core::TextSource {
    void runtime_info(const std::string&) override {}
    void subprocess_info(const std::string&) override {}
    void exception(const std::string&, std::exception_ptr) override {}
    void post_append(mq::core::msg::AppendLog) override {}
    void post_render(mq::core::msg::RenderLog) override {}
    void post_render_action(mq::core::msg::RenderActionLog) override {}
    using mq::core::TextSource::tr;
    std::string tr(std::string_view, const mq::core::TextParams&) const override { return {}; }
};

struct QuietProtocolLog : mq::core::ProtocolLog {
    void log(const std::string&) override {}
    void log_exception_to_files(const std::string&, std::exception_ptr) override {}
};
