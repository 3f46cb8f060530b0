// Reader counts: snapshots opened and closed on many commits at once, more than fit
// inline, keep every count and the oldest open commit exact, and a commit whose
// snapshots all closed no longer holds the horizon back.
#include "keldorn-txn/reader_counts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "keldorn-txn/snapshot_page_map.h"

namespace keldorn::txn {
namespace {

struct CountsCase {
  std::string name;
  // Positive: open a snapshot of that commit; negative: close one.
  std::vector<std::int64_t> steps;
};

std::vector<CountsCase> counts_cases() {
  std::vector<std::int64_t> many;
  for (std::int64_t id = 1; id <= 20; ++id) many.push_back(id);
  for (std::int64_t id = 1; id <= 20; id += 2) many.push_back(-id);
  std::vector<std::int64_t> reuse = many;
  for (std::int64_t id = 21; id <= 30; ++id) reuse.push_back(id);
  for (std::int64_t id = 2; id <= 20; id += 2) reuse.push_back(-id);
  return {
      {"OneCommitNested", {5, 5, 5, -5, -5}},
      {"CloseAllThenReopen", {5, -5, 7, 7, -7, 5}},
      {"OldestClosesFirst", {3, 4, 9, -3, -4}},
      {"MoreCommitsThanInline", many},
      {"SlotsFreedAndReused", reuse},
      {"SpilledCommitKeepsItsCount", {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, -1, 9, -9, -9, 1}},
      {"CloseOfUnknownCommitIsIgnored", {4, -6, -4, -4}},
  };
}

class ReaderCountsTest : public ::testing::TestWithParam<CountsCase> {};

TEST_P(ReaderCountsTest, CountsAndOldestMatchAPlainMap) {
  ReaderCounts counts;
  std::map<std::uint64_t, std::uint64_t> model;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const std::int64_t step = GetParam().steps[i];
    const auto id = static_cast<std::uint64_t>(step < 0 ? -step : step);
    if (step > 0) {
      counts.open(id);
      ++model[id];
    } else {
      counts.close(id);
      if (auto it = model.find(id); it != model.end() && --it->second == 0) model.erase(it);
    }
    SCOPED_TRACE(i);
    for (std::uint64_t probe = 0; probe <= 31; ++probe) {
      auto it = model.find(probe);
      EXPECT_EQ(counts.count(probe), it == model.end() ? 0u : it->second) << probe;
    }
    EXPECT_EQ(counts.oldest(),
              model.empty() ? std::nullopt : std::optional<std::uint64_t>(model.begin()->first));
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, ReaderCountsTest, ::testing::ValuesIn(counts_cases()),
                         [](const ::testing::TestParamInfo<CountsCase>& info) {
                           return info.param.name;
                         });

TEST(SnapshotPageMapTest, PagesPastTheInlineOnesSpillAndStayWhereTheyWere) {
  SnapshotPageMap map;
  std::vector<const page::PageBody*> bodies;
  std::vector<const SnapshotPageMap::Entry*> entries;
  const std::uint32_t count = SnapshotPageMap::kInline * 3;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t id = 1000 - 7 * i;
    auto page = std::make_shared<const page::PageBody>(page::new_page(id, 1, 1));
    bodies.push_back(page.get());
    auto& entry = map.insert(id, std::move(page));
    entry.placed = i % 2 == 0;
    entries.push_back(&entry);
  }
  EXPECT_EQ(map.size(), count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t id = 1000 - 7 * i;
    EXPECT_EQ(map.body(id), bodies[i]) << id;
    EXPECT_EQ(map.find(id), entries[i]) << id;
    EXPECT_EQ(map.find(id)->placed, i % 2 == 0) << id;
    EXPECT_FALSE(map.contains(id + 1)) << id;
  }
  EXPECT_EQ(SnapshotPageMap().body(1000), nullptr);
  EXPECT_TRUE(SnapshotPageMap().empty());
}

// Thousands of pages, as a statement that reads rows scattered over a large table
// holds: every entry stays where it was added through each growth of the index, and
// the ends of the id range are pages like any other.
TEST(SnapshotPageMapTest, ThousandsOfSpilledPagesAreFoundWhereTheyWereAdded) {
  SnapshotPageMap map;
  std::vector<std::uint32_t> ids = {0, UINT32_MAX};
  for (std::uint32_t i = 1; i < 5000; ++i) ids.push_back(i * 2654435761u % 100000u * 3u + 1u);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<const SnapshotPageMap::Entry*> entries;
  for (const std::uint32_t id : ids) {
    auto& entry = map.insert(id, std::make_shared<const page::PageBody>(page::new_page(id, 1, 1)));
    entries.push_back(&entry);
  }
  ASSERT_EQ(map.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ(map.find(ids[i]), entries[i]) << ids[i];
    ASSERT_EQ(page::page_id(*map.body(ids[i])), ids[i]);
  }
  // Ids between the held ones: every third id past 1 is never inserted.
  for (std::uint32_t id = 2; id < 3000; id += 3) EXPECT_FALSE(map.contains(id)) << id;
}

// Pages handed over through hold, as runs of gets hand theirs to the snapshot: each id
// keeps the first page it was given and its entry, a page for an id held already stays
// with the caller, and room reserved beforehand, little or much, changes none of it.
TEST(SnapshotPageMapTest, HeldPagesKeepTheFirstPageOfEachId) {
  struct Case {
    const char* name;
    std::uint32_t before;  // pages inserted first
    std::size_t reserved;  // room reserved before the hand-over
    std::uint32_t handed;  // pages handed over, every third an id held before
  };
  const Case cases[] = {{"InlineOnly", 3, 0, 6},
                        {"FillsTheInlineEntries", 5, 0, 40},
                        {"ReservedLittle", 2, 4, 3000},
                        {"ReservedForAll", 20, 6000, 3000},
                        {"ReservedPastSpilledPages", 400, 10000, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotPageMap map;
    std::map<std::uint32_t, const page::PageBody*> first;
    std::map<std::uint32_t, const SnapshotPageMap::Entry*> entries;
    auto page_of = [](std::uint32_t id) {
      return std::make_shared<const page::PageBody>(page::new_page(id, 1, 1));
    };
    for (std::uint32_t i = 0; i < c.before; ++i) {
      const std::uint32_t id = 5 * i + 1;
      auto page = page_of(id);
      first[id] = page.get();
      entries[id] = &map.insert(id, std::move(page));
    }
    map.reserve(c.reserved);
    for (std::uint32_t i = 0; i < c.handed; ++i) {
      const std::uint32_t id = i % 3 == 0 && c.before > 0 ? 5 * (i % c.before) + 1 : 7 * i + 3;
      buffer::PageHandle page = page_of(id);
      const page::PageBody* body = page.get();
      const bool held = first.contains(id);
      SnapshotPageMap::Entry& entry = map.hold(id, page);
      if (held) {
        EXPECT_EQ(&entry, entries[id]) << id;
        EXPECT_EQ(page.get(), body) << id;
      } else {
        EXPECT_EQ(page, nullptr) << id;
        first[id] = body;
        entries[id] = &entry;
      }
    }
    ASSERT_EQ(map.size(), first.size());
    for (const auto& [id, body] : first) {
      ASSERT_EQ(map.find(id), entries[id]) << id;
      ASSERT_EQ(map.body(id), body) << id;
    }
    EXPECT_FALSE(map.contains(2));
    EXPECT_FALSE(map.contains(7 * c.handed + 3));
  }
}

}  // namespace
}  // namespace keldorn::txn
