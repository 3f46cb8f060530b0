/*
 * Checks that the gate admits one writer at a time, hands out increasing transaction ids and
 * changes nothing when it refuses. The tests play the part of the transaction's end by clearing
 * the writer flag themselves, because entering is the only step the gate performs here.
 */
#include "keldorn/writer_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace keldorn {
namespace {

// Owns the atomics that a gate works on. gate() builds a new gate per call, yet all of them act on
// this one state, so it must outlive them.
struct GateState {
  std::atomic<bool> writer{false};
  std::atomic<bool> reopen{false};
  std::atomic<std::uint64_t> next_id{1};
  WriterGate gate() { return {writer, reopen, next_id}; }
};

TEST(WriterGateTest, SecondWriterIsRefusedUntilTheFirstEnds) {
  GateState s;
  auto first = s.gate().enter();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 1u);
  auto second = s.gate().enter();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind(), StorageErrorKind::WriteTransactionActive);
  EXPECT_TRUE(s.writer.load());  // still the first writer's
  s.writer.store(false);         // the first writer commits
  auto third = s.gate().enter();
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(*third, 2u);
}

struct RefusalCase {
  const char* name;
  bool reopen;
  std::uint64_t next_id;
  StorageErrorKind kind;
};

TEST(WriterGateTest, RefusalsLeaveTheWriterFlagClear) {
  const RefusalCase cases[] = {
      {"reopen required", true, 5, StorageErrorKind::ReopenRequired},
      {"ids exhausted", false, std::uint64_t{1} << 63, StorageErrorKind::TxnIdExhausted},
      {"ids far past exhaustion", false, ~std::uint64_t{0}, StorageErrorKind::TxnIdExhausted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GateState s;
    s.reopen = c.reopen;
    s.next_id = c.next_id;
    // A first attempt that left the flag set would make the second fail with
    // WriteTransactionActive instead.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto r = s.gate().enter();
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), c.kind);
      EXPECT_FALSE(s.writer.load());
      EXPECT_EQ(s.next_id.load(), c.next_id);
    }
  }
}

TEST(WriterGateTest, LastIdBeforeExhaustionIsHandedOut) {
  GateState s;
  // The largest id with the top bit clear; handing it out moves the counter to 2^63, where ids
  // end.
  s.next_id = (std::uint64_t{1} << 63) - 1;
  auto r = s.gate().enter();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::uint64_t{1} << 63) - 1);
}

TEST(WriterGateTest, RacingThreadsAdmitExactlyOneWriter) {
  GateState s;
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> admitted{0}, refused{0};
    std::atomic<bool> go{false};
    auto racer = [&] {
      // Both threads wait here so that they reach the gate as close together as possible.
      while (!go.load()) {
      }
      auto r = s.gate().enter();
      if (r) {
        ++admitted;
      } else if (r.error().kind() == StorageErrorKind::WriteTransactionActive) {
        ++refused;
      }
    };
    std::thread a(racer), b(racer);
    go = true;
    a.join();
    b.join();
    ASSERT_EQ(admitted.load(), 1);
    ASSERT_EQ(refused.load(), 1);
    // Ends the admitted writer's turn; otherwise the next round would admit nobody.
    s.writer.store(false);
  }
  // 200 rounds from id 1 give 201, so refused threads used up no ids.
  EXPECT_EQ(s.next_id.load(), 201u);
}

}  // namespace
}  // namespace keldorn
