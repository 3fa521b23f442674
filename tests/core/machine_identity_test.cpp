#include "core/machine_identity.h"

#include <gtest/gtest.h>

namespace mq::core {
namespace {

using platform::MapEnvironment;

// Expected values worked out by hand: SHA-256 over the salt "Mediqor-MQ-ID-salt-v1.0" and the
// machine text; the first five digest bytes, each modulo 28, index "ACDEFGHJKLMNPQRTUVWXY3456789".
TEST(MachineIdentity, IdFromTheFirstFiveDigestBytes) {
    const MapEnvironment host({{"COMPUTERNAME", "HOST"}, {"USERNAME", "alice"}});
    // 69 70 39 c8 99 -> 105%28=21 '3', 112%28=0 'A', 57%28=1 'C', 200%28=4 'F', 153%28=13 'Q'
    EXPECT_EQ(_compute_mq_machine_id("0123456789abcdef0123456789abcdef", host), "MQ-3ACFQ");
    // With a GUID, name and user do not matter.
    EXPECT_EQ(_compute_mq_machine_id("0123456789abcdef0123456789abcdef", MapEnvironment()),
              "MQ-3ACFQ");
    // "HOSTalice": f7 8a da b1 14 -> 23 '5', 26 '8', 22 '4', 9 'L', 20 'Y'
    EXPECT_EQ(_compute_mq_machine_id("", host), "MQ-584LY");
    // Another user on the same machine: "HOSTbob": 38 4d 7d ff de -> 0 'A', 21 '3', 13 'Q',
    // 255%28=3 'E', 26 '8'
    EXPECT_EQ(
        _compute_mq_machine_id("", MapEnvironment({{"COMPUTERNAME", "HOST"}, {"USERNAME", "bob"}})),
        "MQ-A3QE8");
    // "mq-fallback": af 0b dc 8d 7d -> 7 'J', 11 'N', 24 '6', 1 'C', 13 'Q'
    EXPECT_EQ(_compute_mq_machine_id("", MapEnvironment()), "MQ-JN6CQ");
}

TEST(MachineIdentity, KeptForTheProcess) {
    const std::string first = get_mq_machine_id();
    EXPECT_EQ(first.size(), 8u);
    EXPECT_EQ(first.rfind("MQ-", 0), 0u);
    EXPECT_EQ(get_mq_machine_id(), first);
}

}  // namespace
}  // namespace mq::core
