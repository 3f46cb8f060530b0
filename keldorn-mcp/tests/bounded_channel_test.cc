#include "keldorn-mcp/server/stdio/bounded_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace keldorn::mcp {
namespace {

TEST(BoundedChannelTest, TryPutRefusesWhenFullAndKeepsTheItem) {
  auto [tx, rx] = make_bounded_channel<std::string>(1);
  std::string first = "a", second = "b";
  EXPECT_EQ(tx.try_put(first), PutStatus::Sent);
  EXPECT_EQ(tx.try_put(second), PutStatus::Full);
  EXPECT_EQ(second, "b");
  EXPECT_EQ(rx.take(), "a");
}

TEST(BoundedChannelTest, ReceiverGoneClosesEveryPut) {
  auto [tx, rx] = make_bounded_channel<int>(1);
  int item = 1;
  ASSERT_EQ(tx.try_put(item), PutStatus::Sent);
  std::thread waiter([&] {
    int more = 2;
    EXPECT_EQ(tx.put(more), PutStatus::Closed) << "a blocked put must end when the receiver goes";
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rx.close();
  waiter.join();
}

TEST(BoundedChannelTest, TakeDrainsThenEndsWhenEverySenderIsGone) {
  auto [tx, rx] = make_bounded_channel<int>(4);
  ChannelSender<int> second = tx.clone();
  int a = 1, b = 2;
  ASSERT_EQ(tx.put(a), PutStatus::Sent);
  ASSERT_EQ(second.put(b), PutStatus::Sent);
  tx.close();
  EXPECT_EQ(rx.take(), 1);
  second.close();
  EXPECT_EQ(rx.take(), 2);
  EXPECT_EQ(rx.take(), std::nullopt);
}

TEST(BoundedChannelTest, BlockingPutWaitsForTheSlot) {
  auto [tx, rx] = make_bounded_channel<int>(1);
  int a = 1;
  ASSERT_EQ(tx.put(a), PutStatus::Sent);
  std::thread sender([&] {
    int b = 2;
    EXPECT_EQ(tx.put(b), PutStatus::Sent);
    tx.close();
  });
  EXPECT_EQ(rx.take(), 1);
  EXPECT_EQ(rx.take(), 2);
  EXPECT_EQ(rx.take(), std::nullopt);
  sender.join();
}

// Two threads that hand over in turn keep their order: senders waiting for room get it in
// the order they began to wait, and a put that does not wait never takes a freed slot
// from one that does.
TEST(BoundedChannelTest, WaitingSendersAreServedInTheOrderTheyCame) {
  auto [tx, rx] = make_bounded_channel<int>(1);
  ChannelSender<int> second = tx.clone();
  int first_item = 1;
  ASSERT_EQ(tx.put(first_item), PutStatus::Sent);
  std::thread early([&] {
    int item = 2;
    EXPECT_EQ(tx.put(item), PutStatus::Sent);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::thread late([&] {
    int item = 3;
    EXPECT_EQ(second.put(item), PutStatus::Sent);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rx.take(), 1);
  int passing = 4;
  EXPECT_EQ(tx.try_put(passing), PutStatus::Full);
  EXPECT_EQ(rx.take(), 2);
  EXPECT_EQ(rx.take(), 3);
  early.join();
  late.join();
}

// Told of a coming item, a waiting receiver takes it when it comes, however late, and a
// word withdrawn or never followed leaves the receiver asleep and seeing the end.
TEST(BoundedChannelTest, AnExpectedItemIsTakenEarlyOrLate) {
  for (std::chrono::microseconds delay : {std::chrono::microseconds(0), kAwakeWait * 20}) {
    auto [tx, rx] = make_bounded_channel<int>(1);
    std::thread sender([&, delay] {
      tx.expect();
      std::this_thread::sleep_for(delay);
      int item = 7;
      EXPECT_EQ(tx.put(item), PutStatus::Sent);
      tx.settled();
      tx.close();
    });
    EXPECT_EQ(rx.take(), 7);
    EXPECT_EQ(rx.take(), std::nullopt);
    sender.join();
  }
}

TEST(BoundedChannelTest, AWordWithoutAnItemEndsWithTheSenders) {
  for (bool withdrawn : {false, true}) {
    auto [tx, rx] = make_bounded_channel<int>(1);
    std::thread sender([&, withdrawn] {
      tx.expect();
      if (withdrawn) tx.settled();
      std::this_thread::sleep_for(kAwakeWait * 5);
      tx.close();
    });
    EXPECT_EQ(rx.take(), std::nullopt);
    sender.join();
  }
}

}  // namespace
}  // namespace keldorn::mcp
