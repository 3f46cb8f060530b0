/*
 * Checks the bookkeeping of requests that are still being served. Inserting an id yields a shared
 * entry, or null while that id is taken. An entry starts Pending and becomes Answered or
 * Cancelled, and whichever comes first stands. Neither change frees the id; that takes a remove.
 */
#include "keldorn-mcp/server/stdio/in_flight_map.h"

#include <gtest/gtest.h>

namespace keldorn::mcp {
namespace {

// The two ids share their text and differ in kind alone, so a map keyed by text would confuse
// them.
const RequestId kNumber5{IdKind::Number, "5"};
const RequestId kString5{IdKind::String, "5"};

TEST(InFlightMapTest, StringAndNumberIdsAreDifferentRequests) {
  InFlightMap map;
  EXPECT_NE(map.insert(kNumber5, true), nullptr);
  EXPECT_NE(map.insert(kString5, true), nullptr);
  EXPECT_EQ(map.insert(kNumber5, true), nullptr) << "a second 5 is a duplicate";
  EXPECT_EQ(map.size(), 2u);
}

TEST(InFlightMapTest, RemoveTakesOnlyTheSameEntry) {
  InFlightMap map;
  SharedEntry first = map.insert(kNumber5, true);
  map.remove(kNumber5, first.get());
  SharedEntry second = map.insert(kNumber5, true);
  ASSERT_NE(second, nullptr) << "the id is free again once removed";
  // first is still held here, so second cannot have been given its address, and comparing pointers
  // tells the two apart.
  map.remove(kNumber5, first.get());
  EXPECT_TRUE(map.contains(kNumber5)) << "a stale entry must not remove its successor";
}

TEST(InFlightMapTest, CancelledEntryCannotBeAnsweredAndStaysUntilRemoved) {
  InFlightMap map;
  SharedEntry entry = map.insert(kNumber5, true);
  map.cancel_by_id(kNumber5);
  EXPECT_EQ(entry->state(), EntryState::Cancelled);
  EXPECT_NE(entry->cancellation_flag()->load(), 0);
  EXPECT_FALSE(entry->mark_answered());
  EXPECT_TRUE(map.contains(kNumber5));
}

TEST(InFlightMapTest, AnsweredAndInitializeEntriesIgnoreCancellation) {
  InFlightMap map;
  SharedEntry answered = map.insert(kNumber5, true);
  // Passing false makes the entry ignore cancellation: after cancel_all its flag is still 0 and it
  // can be answered.
  SharedEntry initialize = map.insert(kString5, false);
  ASSERT_TRUE(answered->mark_answered());
  map.cancel_all();
  EXPECT_EQ(answered->state(), EntryState::Answered);
  EXPECT_EQ(initialize->state(), EntryState::Pending);
  EXPECT_EQ(initialize->cancellation_flag()->load(), 0);
  EXPECT_TRUE(initialize->mark_answered());
}

TEST(InFlightMapTest, CancelUnknownIdChangesNothing) {
  InFlightMap map;
  SharedEntry entry = map.insert(kNumber5, true);
  map.cancel_by_id(kString5);
  EXPECT_EQ(entry->state(), EntryState::Pending);
}

}  // namespace
}  // namespace keldorn::mcp
