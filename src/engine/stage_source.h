#pragma once

// What a decoder stage needs of the media-source guard: a test before the stage starts and a
// watch while it runs. Each watch has its own stop, so a watch of an earlier stage can never
// record its issue in, or end the process of, a later stage.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mq::engine {

class StageSourceWatch {
public:
    virtual ~StageSourceWatch() = default;
    // The source-loss message once the watch has found the source unreadable.
    virtual std::optional<std::string> issue_message() const = 0;
    // Ends the watch; after it returns the watch records nothing and calls nothing.
    virtual void stop() = 0;
};

class StageSourceGuard {
public:
    virtual ~StageSourceGuard() = default;
    // Throws SourceAccessError with the source message when the path cannot be read.
    virtual void ensure_media_source_access(const std::string& path,
                                            const std::string& purpose) = 0;
    // Whether the path lies on a network share (the report names the source type).
    virtual bool is_network_source_path(const std::string& path) {
        (void)path;
        return false;
    }
    // Starts watching the path for the stage `label`. When the source is lost the watch records
    // its issue first and then calls `on_lost` (from its own thread) once; without one it ends
    // the active tool process.
    virtual std::unique_ptr<StageSourceWatch> start_source_monitor(
        const std::string& path, const std::string& label, std::function<void()> on_lost) = 0;
};

}  // namespace mq::engine
