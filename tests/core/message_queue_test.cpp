#include "core/message_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace mq::core {
namespace {

struct Percent {
    int bar = 0;
    double value = 0;
};
using Message = std::variant<std::string, Percent>;

MessageQueue<Message> progress_coalescing() {
    return MessageQueue<Message>([](const Message& m) -> std::optional<std::uint64_t> {
        if (const auto* p = std::get_if<Percent>(&m)) return p->bar;
        return std::nullopt;
    });
}

// A flood of progress reports while the consumer is away leaves one per bar, the newest, in the
// place of the first; every other message is kept in order.
TEST(MessageQueue, PendingProgressOfAKindIsReplacedByTheNewest) {
    auto queue = progress_coalescing();
    queue.push(std::string("a"));
    for (int i = 0; i <= 100000; ++i) {
        queue.push(Percent{1, i / 1000.0});
        if (i % 50000 == 0) queue.push(Percent{2, static_cast<double>(i)});
    }
    queue.push(std::string("b"));
    ASSERT_EQ(queue.size(), 4u);
    EXPECT_EQ(std::get<std::string>(*queue.try_pop()), "a");
    EXPECT_EQ(std::get<Percent>(*queue.try_pop()).value, 100.0);
    EXPECT_EQ(std::get<Percent>(*queue.try_pop()).value, 100000.0);

    // Once taken, the next report of the kind queues behind what is pending.
    queue.push(Percent{1, 5});
    queue.push(Percent{1, 6});
    auto rest = queue.drain();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(std::get<std::string>(rest[0]), "b");
    EXPECT_EQ(std::get<Percent>(rest[1]).value, 6);
    queue.push(Percent{1, 7});
    queue.push(std::string("c"));
    queue.push(Percent{1, 8});
    EXPECT_EQ(std::get<Percent>(*queue.try_pop()).value, 8);
    EXPECT_EQ(std::get<std::string>(*queue.try_pop()), "c");
    EXPECT_TRUE(queue.empty());

    MessageQueue<Message> plain;  // without a key nothing is coalesced
    plain.push(Percent{1, 1});
    plain.push(Percent{1, 2});
    EXPECT_EQ(plain.size(), 2u);
}

// Lines pending one after the other fold into one message; anything in between ends the fold.
TEST(MessageQueue, MergeFoldsIntoTheNewestPendingMessage) {
    MessageQueue<Message> queue({}, [](Message& newest, Message& incoming) {
        auto* pending = std::get_if<std::string>(&newest);
        const auto* next = std::get_if<std::string>(&incoming);
        if (!pending || !next) return false;
        *pending += "\n" + *next;
        return true;
    });
    for (const char* line : {"a", "b", "c"}) queue.push(std::string(line));
    queue.push(Percent{1, 5});
    queue.push(std::string("d"));
    queue.push(std::string("e"));
    auto all = queue.drain();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(std::get<std::string>(all[0]), "a\nb\nc");
    EXPECT_EQ(std::get<std::string>(all[2]), "d\ne");
}

}  // namespace
}  // namespace mq::core
