// The instances file: live entries, the limit, removal, damaged files, and real companion
// processes started at once.

#include "peekview/instances.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "peekview/support.h"
#include "platform/process.h"

namespace mq::peekview::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

InstanceContext context_for(const fs::path& folder, long long pid, std::set<long long>* alive) {
    InstanceContext c;
    c.user_data_dir = folder;
    c.own_pid = pid;
    c.is_alive = [alive](long long p) { return alive->count(p) > 0; };
    c.now_text = [] { return std::string("2026-12-18T01:02:03"); };
    return c;
}

TEST(PeekviewInstances, RegistersUpToFiveAndDropsTheDead) {
    ScratchDir dir;
    const fs::path folder = dir.path() / "missing" / "Mediqor";  // created by the first write
    std::set<long long> alive;
    for (long long pid = 101; pid <= 105; ++pid) {
        alive.insert(pid);
        EXPECT_EQ(_register_instance(context_for(folder, pid, &alive)), pid - 101);
    }
    const fs::path file = folder / "peekview_instances.json";
    const std::string full = read_text(file);
    EXPECT_EQ(full.substr(0, 83),
              "{\n  \"instances\": [\n    {\n      \"pid\": 101,\n      \"started\": "
              "\"2026-12-18T01:02:03\",\n");
    // The sixth is refused and the file stays as it was.
    alive.insert(106);
    EXPECT_EQ(_register_instance(context_for(folder, 106, &alive)), -1);
    EXPECT_EQ(read_text(file), full);

    // Windows 0, 1, 2 open, the first closes: the next gets the count of live entries.
    alive.erase(101);
    _unregister_instance(context_for(folder, 101, &alive));
    alive.erase(104);
    alive.erase(105);  // killed without removing their entries
    EXPECT_EQ(_register_instance(context_for(folder, 106, &alive)), 2);
    const Json data = Json::parse(read_text(file));
    ASSERT_EQ(data["instances"].size(), 3u);
    EXPECT_EQ(data["instances"][0]["pid"], 102);
    EXPECT_EQ(data["instances"][2]["pid"], 106);
    EXPECT_EQ(data["instances"][2]["offset_index"], 2);

    for (long long pid : {102, 103, 106}) {
        alive.erase(pid);
        _unregister_instance(context_for(folder, pid, &alive));
        _unregister_instance(context_for(folder, pid, &alive));  // twice is harmless
    }
    EXPECT_EQ(read_text(file), "{\n  \"instances\": []\n}\n");
}

TEST(PeekviewInstances, DamagedFilesCountAsEmpty) {
    ScratchDir dir;
    std::set<long long> alive{7};
    const fs::path file = dir.path() / "peekview_instances.json";
    for (const char* text : {"not json", "[]", "{\"instances\": 5}",
                             "{\"instances\": [{\"pid\": \"abc\"}, {\"pid\": 0}, 3, {}]}"}) {
        std::ofstream(file) << text;
        EXPECT_EQ(_register_instance(context_for(dir.path(), 7, &alive)), 0) << text;
        EXPECT_EQ(Json::parse(read_text(file))["instances"].size(), 1u);
    }
}

// Starts the real companion in window mode (offscreen) with a file that does not exist, so
// no tool runs and each window shows its error and stays.
std::shared_ptr<platform::Process> start_window(const fs::path& home) {
    platform::ProcessOptions options;
    options.environment = companion_environment(home, "/usr/bin:/bin", {});
    auto started =
        platform::Process::start({MQ_PEEKVIEW_EXE, (home / "none.mp4").string()}, options);
    if (!started.ok()) throw std::runtime_error("companion did not start");
    return std::shared_ptr<platform::Process>(std::move(*started));
}

TEST(PeekviewInstances, TenStartsAtOnceKeepFiveEntriesAndTheSixthLeavesTheFileAlone) {
    ScratchDir dir;
    const fs::path home = dir.path() / "home";
    companion_environment(home, "", {});
    std::vector<std::shared_ptr<platform::Process>> starts;
    for (int i = 0; i < 10; ++i) starts.push_back(start_window(home));

    // The refused ones show the notice for 3 s and end with 0; the others keep running.
    std::vector<std::shared_ptr<platform::Process>> running;
    int refused = 0;
    for (auto& proc : starts) {
        if (auto code = proc->wait_for(std::chrono::seconds(8))) {
            EXPECT_EQ(*code, 0);
            ++refused;
        } else {
            running.push_back(proc);
        }
    }
    EXPECT_EQ(refused, 5);
    ASSERT_EQ(running.size(), 5u);
    const fs::path file = home / "local/Mediqor/peekview_instances.json";
    const std::string before = read_text(file);
    const Json data = Json::parse(before);
    std::set<long long> pids, indexes;
    for (const auto& entry : data["instances"]) {
        pids.insert(entry["pid"].get<long long>());
        indexes.insert(entry["offset_index"].get<long long>());
    }
    std::set<long long> expected;
    for (auto& proc : running) expected.insert(proc->pid());
    EXPECT_EQ(pids, expected);
    EXPECT_EQ(indexes, (std::set<long long>{0, 1, 2, 3, 4}));

    // A sixth start while five are open: notice, exit code 0, file unchanged.
    auto sixth = start_window(home);
    const auto sixth_code = sixth->wait_for(std::chrono::seconds(10));
    ASSERT_TRUE(sixth_code.has_value());
    EXPECT_EQ(*sixth_code, 0);
    EXPECT_EQ(read_text(file), before);

    for (auto& proc : running) proc->stop(std::chrono::milliseconds(2000));
}

}  // namespace
}  // namespace mq::peekview::test
