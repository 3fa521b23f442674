/*
 * Checks what the environment helpers return for chosen files and variables. MapEnvironment takes
 * its variables from a literal map, so the locale and lookup tests do not depend on those of the
 * machine. The other tests use a temporary file and the running test program itself.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace mq::platform {
namespace {

TEST(Environment, MachineGuidDropsOnlyTheLineEnding) {
    char pattern[] = "/tmp/mq_machine_id_XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(pattern) << " AbC123 \n";
    EXPECT_EQ(machine_guid_from_file(pattern), " AbC123 ");
    std::remove(pattern);
    EXPECT_EQ(machine_guid_from_file("/nonexistent/machine-id"), "");
}

TEST(Environment, LocaleNamesPreferTheUsersChoiceWithoutEncoding) {
    // The empty LC_ALL is passed over, LC_MESSAGES wins over LANG, and de_AT.UTF-8@euro loses
    // everything from the dot on.
    auto names = locale_names(MapEnvironment(
        {{"LC_ALL", ""}, {"LC_MESSAGES", "de_AT.UTF-8@euro"}, {"LANG", "en_US.UTF-8"}}));
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "de_AT");
    // The C library's locale follows; this test program never called setlocale.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], "C");
}

TEST(Environment, MapEnvironmentTellsEmptyFromUnset) {
    MapEnvironment env({{"EMPTY", ""}, {"SET", "x"}});
    EXPECT_EQ(env.get("EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(env.get("UNSET"), std::nullopt);
    EXPECT_EQ(non_empty(env, "EMPTY"), std::nullopt);
    EXPECT_EQ(non_empty(env, "SET"), std::optional<std::string>("x"));
}

TEST(Environment, ExecutableIsFoundWithItsTimeStamp) {
    auto exe = executable_path();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(exe.is_absolute());
    EXPECT_TRUE(executable_mtime().has_value());
}

}  // namespace
}  // namespace mq::platform
