// Broken files in the program's own folders, against the readers that meet them: each answers
// in time (never blocks), reads no more than its cap and loses nothing of the user's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>

#include "../fakes/frozen_file.h"
#include "core/inbox.h"
#include "core/json_file.h"
#include "core/peekview_instances.h"
#include "core/settings.h"
#include "core/texts.h"
#include "platform/uuid.h"
#include "plugins/module_manager.h"

namespace mq {
namespace {

namespace fs = std::filesystem;

enum class Odd { fifo, link_to_dev_zero, deep_nesting, oversized };
const char* name_of(Odd odd) {
    switch (odd) {
        case Odd::fifo:
            return "FIFO";
        case Odd::link_to_dev_zero:
            return "link to /dev/zero";
        case Odd::deep_nesting:
            return "100000 levels deep";
        case Odd::oversized:
            return "oversized";
    }
    return "?";
}

std::string content_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts the odd file at `path`; `cap` is the reader's size cap.
void plant(Odd odd, const fs::path& path, std::size_t cap) {
    fs::create_directories(path.parent_path());
    switch (odd) {
        case Odd::fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            return;
        case Odd::link_to_dev_zero:
            fs::create_symlink("/dev/zero", path);
            return;
        case Odd::deep_nesting:
            // Under keys the readers copy and print: a recursive walk of it overflows the stack.
            std::ofstream(path, std::ios::binary)
                << "{\"language\": " << std::string(100000, '[') << std::string(100000, ']')
                << ", \"modules\": {\"ffmpeg\": " << std::string(100000, '[')
                << std::string(100000, ']') << "}}";
            return;
        case Odd::oversized:
            // Valid JSON, one byte over the cap.
            std::ofstream(path, std::ios::binary)
                << "{\"language\": \"en\"}" << std::string(cap + 1 - 18, ' ');
            return;
    }
}

// The fault guarded against is a reader that never returns (a FIFO or a device read blocks for
// good), not a slow one: the limit leaves room for a loaded machine and a sanitizer build.
constexpr std::chrono::seconds READ_LIMIT{5};

// Runs `read` and gives it READ_LIMIT. A reader that blocks fails the test; the process then
// ends, as a reader stuck in a device read can never be released.
void within_limit(const std::string& what, const fs::path& odd_path,
                  const std::function<void()>& read) {
    auto pending = std::async(std::launch::async, read);
    if (pending.wait_for(READ_LIMIT) == std::future_status::ready) {
        pending.get();
        return;
    }
    ADD_FAILURE() << what << " did not answer within " << READ_LIMIT.count() << " s";
    const int fd = ::open(odd_path.c_str(), O_WRONLY | O_NONBLOCK);  // frees a FIFO reader
    if (fd >= 0) ::close(fd);
    if (pending.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

class OddFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("mq_odd_" + platform::random_uuid_hex());
        fs::create_directories(root);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

struct Reader {
    const char* name;
    const char* file;  // below the folder
    std::size_t cap;
    // Reads with the odd file in place and checks what the user keeps.
    // `timed` runs the reader itself with READ_LIMIT; the checks around it are not
    // timed (sanitizer builds make them slow).
    using Timed = std::function<void(const std::function<void()>&)>;
    std::function<void(const fs::path& folder, const fs::path& odd, Odd kind, const Timed& timed)>
        read_and_check;
};

TEST_F(OddFiles, EveryReaderAnswersInTimeAndLosesNothing) {
    const Reader readers[] = {
        {"settings", "mediqor_settings.json", core::SETTINGS_FILE_MAX_BYTES,
         [](const fs::path& folder, const fs::path& odd, Odd kind, const Reader::Timed& timed) {
             const std::string before = kind == Odd::deep_nesting || kind == Odd::oversized
                                            ? content_of(odd)
                                            : std::string();
             core::SettingsModel model(folder);
             timed([&] { model.load(); });
             EXPECT_EQ(model.settings(), nlohmann::ordered_json::object());
             EXPECT_EQ(model.values().language, "de");
             ASSERT_TRUE(model.load_warning().has_value());
             // The odd file is kept beside, and the defaults then write a plain file.
             fs::path kept = odd;
             kept += ".bad";
             EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
             if (!before.empty()) {
                 EXPECT_EQ(content_of(kept), before);
             }
             ASSERT_TRUE(model.save_settings().ok());
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(odd)));
             EXPECT_TRUE(fs::is_character_file("/dev/zero"));
         }},
        {"language file", "languages/de.json", core::LANGUAGE_FILE_MAX_BYTES,
         [](const fs::path& folder, const fs::path&, Odd, const Reader::Timed& timed) {
             const auto fallback = core::build_active_strings({});
             core::Catalogs catalogs;
             timed([&] { catalogs = core::build_active_strings({folder / "languages"}); });
             EXPECT_EQ(catalogs.at("de"), fallback.at("de"));  // the built-in texts hold
         }},
        {"tool sources", "module_sources.json", core::TOOL_FILE_MAX_BYTES,
         [](const fs::path& folder, const fs::path& odd, Odd kind, const Reader::Timed& timed) {
             const std::string before = kind == Odd::deep_nesting ? content_of(odd) : "";
             fs::path written = plugins::ensure_default_module_sources(folder);
             plugins::ModuleManager manager(folder, folder / "plugins");
             nlohmann::ordered_json loaded;
             timed([&] { loaded = manager._load_module_sources(); });
             EXPECT_EQ(loaded, manager._default_module_sources());
             EXPECT_EQ(manager._get_module_config("ffmpeg"),
                       manager._default_module_sources()["modules"]["ffmpeg"]);
             // The user's file is never replaced.
             EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(odd)) &&
                          kind != Odd::deep_nesting && kind != Odd::oversized);
             if (!before.empty()) {
                 EXPECT_EQ(content_of(odd), before);
             }
             EXPECT_EQ(written, odd);
         }},
        {"tool metadata", "plugins/ffmpeg/mq_meta.json", core::TOOL_FILE_MAX_BYTES,
         [](const fs::path&, const fs::path& odd, Odd, const Reader::Timed& timed) {
             nlohmann::ordered_json meta;
             timed([&] { meta = plugins::read_meta_file(odd); });
             EXPECT_EQ(meta, nlohmann::ordered_json::object());
         }},
        {"instances list", "peekview_instances.json", core::INSTANCES_FILE_MAX_BYTES,
         [](const fs::path& folder, const fs::path& odd, Odd, const Reader::Timed& timed) {
             int asked = 0;
             core::ProcessControl control{[&](long long) -> std::optional<std::string> {
                                              ++asked;
                                              return std::nullopt;
                                          },
                                          [&](long long) {
                                              ++asked;
                                              return false;
                                          },
                                          1};
             timed([&] { core::kill_peekview_workers(folder, control); });
             EXPECT_EQ(asked, 0);
             EXPECT_TRUE(fs::exists(fs::symlink_status(odd)));
         }},
        {"inbox entry", "inbox/0odd.path", core::INBOX_ENTRY_MAX_BYTES,
         [](const fs::path& folder, const fs::path& odd, Odd, const Reader::Timed& timed) {
             // A good entry behind the odd one is still handed on.
             const fs::path video = folder / "clip.mkv";
             std::ofstream(video) << "x";
             ASSERT_TRUE(core::write_inbox_path(folder, video.string()));
             fs::last_write_time(odd, fs::file_time_type::clock::now() - std::chrono::minutes(1));
             core::InboxTaker taker(folder / "inbox");
             std::vector<std::string> taken;
             timed([&] {
                 while (auto text = taker.take_next()) taken.push_back(*text);
             });
             EXPECT_EQ(taken, (std::vector<std::string>{"", video.string()}));
             EXPECT_TRUE(core::inbox_entries_oldest_first(folder / "inbox").empty());
         }},
    };
    for (const Reader& reader : readers) {
        for (Odd kind : {Odd::fifo, Odd::link_to_dev_zero, Odd::deep_nesting, Odd::oversized}) {
            const std::string what = std::string(reader.name) + " / " + name_of(kind);
            SCOPED_TRACE(what);
            const fs::path folder = root / platform::random_uuid_hex();
            const fs::path odd = folder / reader.file;
            plant(kind, odd, reader.cap);
            reader.read_and_check(folder, odd, kind, [&](const std::function<void()>& read) {
                within_limit(what, odd, read);
            });
        }
    }
}

// The nesting check runs before the parser and counts no bracket inside a string.
TEST(JsonDepth, CountsOnlyStructuralBrackets) {
    EXPECT_TRUE(core::json_depth_within("[[1]]", 2));
    EXPECT_FALSE(core::json_depth_within("[[[1]]]", 2));
    EXPECT_TRUE(core::json_depth_within(R"({"a": "[[[[\"[[[", "b": [{}]})", 3));
    // An escaped backslash ends before the quote: the string closes there.
    EXPECT_FALSE(core::json_depth_within(R"({"a": "\\", "b": [{[]}]})", 3));
    const auto parsed = core::parse_json_text(std::string(65, '[') + std::string(65, ']'), "x");
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().code, core::JSON_TOO_DEEP);
    EXPECT_TRUE(core::parse_json_text(std::string(64, '[') + std::string(64, ']'), "x").ok());
}

TEST_F(OddFiles, AnInboxEntryThatCannotBeRemovedIsTakenOnce) {
    const fs::path video = root / "clip.mkv";
    std::ofstream(video) << "x";
    ASSERT_TRUE(core::write_inbox_path(root, video.string()));
    const auto entries = core::inbox_entries_oldest_first(root / "inbox");
    ASSERT_EQ(entries.size(), 1u);
    test::Frozen frozen(entries[0]);
    if (!frozen.held()) GTEST_SKIP() << "no way to make an undeletable file here";

    core::InboxTaker taker(root / "inbox");
    EXPECT_EQ(taker.take_next(), video.string());
    for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(taker.take_next(), std::nullopt) << poll;
    EXPECT_TRUE(fs::exists(entries[0]));
}

}  // namespace
}  // namespace mq
