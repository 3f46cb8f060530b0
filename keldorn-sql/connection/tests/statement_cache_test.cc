/*
 * Exercises the statement cache, which maps SQL text to a parsed statement and drops the least
 * recently used entry once it is full. The tests fill small or default-sized caches, then check
 * which texts remain and that each leads to its own entry. catalog_generation serves as a tag that
 * tells entries apart, since they all hold the same kind of statement.
 */
#include "keldorn-sql/connection/statement_cache.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace keldorn::sql {
namespace {

StatementCacheEntry entry_with(std::uint64_t generation) {
  StatementCacheEntry e;
  e.statement = std::make_shared<const Statement>(Statement{Statement::Commit{}});
  e.catalog_generation = generation;
  return e;
}

TEST(StatementCache, SixtyFifthTextEvictsTheLeastRecentlyUsed) {
  CompiledStatementCache cache;
  // Fills the default capacity of 64 exactly, so nothing has been evicted yet.
  for (int i = 0; i < 64; ++i) cache.insert(fmt::format("q{}", i), entry_with(0));
  ASSERT_NE(cache.lookup("q0"), nullptr);  // use makes q0 the most recent; q1 is now oldest
  cache.insert("q64", entry_with(0));
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_TRUE(cache.contains("q0"));
  EXPECT_FALSE(cache.contains("q1"));
  EXPECT_TRUE(cache.contains("q64"));
}

// Every insertion into a full cache reuses the oldest slot: texts short and long (so
// the reused text may move) are each found under their own entry afterwards, and only
// the last few are.
TEST(StatementCache, EvictingInsertionsKeepEveryTextFindable) {
  CompiledStatementCache cache(3);
  // Alternates short and long texts, so successive insertions into a reused slot change its
  // length.
  auto text = [](int i) {
    return i % 2 == 0 ? fmt::format("q{}", i) : fmt::format("SELECT COUNT(*) FROM t -- run {}", i);
  };
  for (int i = 0; i < 40; ++i) {
    cache.insert(text(i), entry_with(static_cast<std::uint64_t>(i)));
    EXPECT_LE(cache.size(), 3u);
    for (int j = 0; j <= i; ++j) {
      // With capacity 3, after i = 5 exactly the texts 3, 4 and 5 remain. The indexes are signed
      // so that i - 3 may go below zero during the first insertions.
      EXPECT_EQ(cache.contains(text(j)), j > i - 3) << i << " " << j;
    }
    // A lookup refreshes its entry, so the order matters: going from oldest to newest leaves the
    // eviction order as it was. The reverse order would make the newest text the next to go.
    for (int j = std::max(0, i - 2); j <= i; ++j) {
      ASSERT_NE(cache.lookup(text(j)), nullptr) << i << " " << j;
      EXPECT_EQ(cache.lookup(text(j))->catalog_generation, static_cast<std::uint64_t>(j));
    }
  }
}

TEST(StatementCache, InsertUnderAPresentTextReplacesWithoutEvicting) {
  CompiledStatementCache cache(2);
  cache.insert("a", entry_with(1));
  cache.insert("b", entry_with(1));
  // The cache is already full here; treating "a" as a new text would push out an entry.
  cache.insert("a", entry_with(5));
  EXPECT_EQ(cache.size(), 2u);
  ASSERT_NE(cache.lookup("a"), nullptr);
  EXPECT_EQ(cache.lookup("a")->catalog_generation, 5u);
  EXPECT_TRUE(cache.contains("b"));
}

// No case folding or trimming is applied, so texts that differ only in letter case or a trailing
// space occupy separate entries.
TEST(StatementCache, KeysCompareByteForByte) {
  CompiledStatementCache cache;
  cache.insert("SELECT 1", entry_with(0));
  EXPECT_EQ(cache.lookup("select 1"), nullptr);
  EXPECT_EQ(cache.lookup("SELECT 1 "), nullptr);
  EXPECT_NE(cache.lookup("SELECT 1"), nullptr);
}

TEST(StatementCache, EvictedStatementOutlivesTheEntry) {
  CompiledStatementCache cache(1);
  cache.insert("a", entry_with(0));
  // Copies the shared pointer out of the entry before the next insertion evicts it; the copy keeps
  // the statement alive.
  auto held = cache.lookup("a")->statement;
  cache.insert("b", entry_with(0));
  EXPECT_FALSE(cache.contains("a"));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->kind(), Statement::Kind::Commit);
}

}  // namespace
}  // namespace keldorn::sql
