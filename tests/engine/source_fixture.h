/*
 * Wires a media-source guard to a real runtime and a recording protocol, so that tests can create
 * files, let the guard judge them and read back what it logged.
 */
#pragma once

// A debug runtime, a protocol and a media-source guard in a fresh temporary folder. The guard's
// network test says yes for paths holding "net"; its probe child is a fake script.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_log.h"
#include "core/mediqor_runtime.h"
#include "core/time_source.h"
#include "engine/media_source.h"
#include "support/app_log_fakes.h"
#include "support/controller_fakes.h"

namespace mq::engine::test {

namespace fs = std::filesystem;

inline fs::path make_temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "mq_source_XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so tmpl holds the real name afterwards; on
    // failure the path is empty.
    return mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
}

struct SourceFixture {
    SourceFixture()
        : dir(make_temp_dir()),
          runtime(dir),
          app_log(state_lock, {.files = outlets,
                               .posts = outlets,
                               .texts = texts,
                               .clock = core::system_time_source()}),
          guard(runtime.subprocess, app_log, std::string(MQ_FAKES_DIR) + "/source_probe_child.sh",
                [](const std::string& p) { return p.find("net") != std::string::npos; }) {}
    ~SourceFixture() {
        // With an error code remove_all doesn't throw on a failed deletion, which would end the
        // program from a destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::vector<std::string> protocol() const { return app_log.log_lines(); }

    fs::path file(const std::string& name, const std::string& content = "0123456789") {
        const fs::path p = dir / name;
        // The temporary stream closes at the end of the statement, so the content is written out
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    // Members are initialized in this order: app_log needs the lock, outlets and texts above it,
    // and guard needs runtime and app_log.
    fs::path dir;
    core::MediqorRuntime runtime;
    std::mutex state_lock;
    mq::test::RecordingAppLogOutlets outlets;
    mq::test::EchoTexts texts;
    core::AppLog app_log;
    MediaSourceGuard guard;
};

}  // namespace mq::engine::test
