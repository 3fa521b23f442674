#include "platform/utf8_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace mq::platform {
namespace {

namespace fs = std::filesystem;

// A UTF-8 path names the file with exactly its bytes and comes back unchanged, through a
// folder listing too (the Windows side is proven under wine).
TEST(Utf8Path, AUtf8NameMakesTheFileAndReadsBackUnchanged) {
    const fs::path base = fs::temp_directory_path() / "mq_utf8_path_test";
    fs::remove_all(base);
    const std::string name = "Ünïcødé 测试/x.txt";
    const fs::path path = base / path_from_utf8(name);
    EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
    EXPECT_EQ(path_from_utf8(name).native(), name);
    ASSERT_TRUE(fs::create_directories(path.parent_path()));
    std::ofstream(path) << "x";
    std::vector<std::string> listed;
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
        listed.push_back(path_to_utf8(entry.path().lexically_relative(base)));
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"Ünïcødé 测试", name}));
    EXPECT_EQ(path_from_utf8(""), fs::path());
    fs::remove_all(base);
}

}  // namespace
}  // namespace mq::platform
