// The page cache around a commit: a commit that succeeds leaves the bodies it wrote
// cached, so the next snapshot reads them without the file, and an id it takes again
// answers its new body; a commit that fails at any step, and a transaction that is
// dropped, add nothing of theirs to the cache and replace nothing in it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "keldorn-buffer/checked_decode.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/tests/recording_page_io.h"
#include "keldorn-txn/tests/txn_fixture.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::txn {
namespace {
namespace commit_cache {

using testing::bytes;
using testing::FaultyPageIo;
using testing::ReadCountingPageIo;

using Rows = std::map<std::string, std::string>;

constexpr std::uint64_t kCachePages = 1024;

Rows numbered(int from, int to, const std::string& tag) {
  Rows rows;
  for (int i = from; i < to; ++i) rows["k" + std::to_string(1000 + i)] = tag + std::to_string(i);
  return rows;
}

StorageResult<WriteTxn> write_uncommitted(TxnManager& m, const Rows& rows) {
  auto txn = begin_write(m, nullptr);
  if (!txn) return txn;
  if (auto r = ensure_table(*txn, "t"); !r) return std::unexpected(r.error());
  if (auto r = open_table(*txn, "t"); !r) {
    if (auto c = create_table(*txn, "t"); !c) return std::unexpected(c.error());
  }
  for (const auto& [k, v] : rows) {
    if (auto r = table_insert(*txn, "t", bytes(k), bytes(v), false); !r) {
      return std::unexpected(r.error());
    }
  }
  return txn;
}

StorageResult<std::uint64_t> write_rows(TxnManager& m, const Rows& rows) {
  auto txn = write_uncommitted(m, rows);
  if (!txn) return std::unexpected(txn.error());
  return commit(std::move(*txn));
}

void expect_rows(TxnManager& m, const Rows& expected) {
  ReadTxn snap(m, nullptr);
  for (const auto& [k, v] : expected) {
    auto got = snap.snapshot_get("t", bytes(k));
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_TRUE(got->has_value()) << k;
    EXPECT_EQ(std::string(got->value().begin(), got->value().end()), v) << k;
  }
}

int total_reads(const ReadCountingPageIo& io) {
  int n = 0;
  for (const auto& [offset, count] : io.reads) n += count;
  return n;
}

// Every cached body of an id below `bound`, by id. Looked at without marking anything.
std::map<std::uint32_t, buffer::PageHandle> cached(TxnManager& m, std::uint32_t bound) {
  std::map<std::uint32_t, buffer::PageHandle> out;
  for (std::uint32_t id = 0; id < bound; ++id) {
    if (auto page = m.pool.peek(id)) out.emplace(id, std::move(page));
  }
  return out;
}

TEST(CommitCache, ACommitLeavesWhatItWroteCachedAndAReusedIdAnswersItsNewBody) {
  auto file = std::make_shared<io::MemoryPageIo>();
  testing::create_on(file).reset();
  auto counting = std::make_unique<ReadCountingPageIo>(testing::share(file));
  ReadCountingPageIo* io = counting.get();
  auto m = open_manager(std::move(counting), testing::kDataKey, testing::kMacKey, 1, kCachePages, 0,
                        false);
  ASSERT_TRUE(m);
  ASSERT_TRUE(write_rows(**m, numbered(0, 400, std::string(30, 'a'))));

  // Which commit last wrote each id, over rounds that rewrite every leaf and so free
  // their old ids for later rounds to take again.
  std::map<std::uint32_t, std::set<std::uint64_t>> writers;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const Rows rows = numbered(0, 400, std::string(30, 'b') + std::to_string(round));
    ASSERT_TRUE(write_rows(**m, rows));
    const CommitSlot now = current_commit(**m);

    const int before = total_reads(*io);
    expect_rows(**m, rows);
    EXPECT_EQ(total_reads(*io), before) << "a read after the commit went to the file";

    int written = 0;
    for (const auto& [id, page] : cached(**m, now.high_water)) {
      if (page::txn_id(*page) != now.txn_id) continue;
      ++written;
      writers[id].insert(now.txn_id);
      auto from_file = buffer::checked_decode_page(*(*m)->storage, id, io::page_slot_offset(id),
                                                   (*m)->page_keys());
      ASSERT_TRUE(from_file) << from_file.error().message();
      EXPECT_EQ(**from_file, *page) << "page " << id << " is cached with other bytes than its slot";
    }
    EXPECT_GT(written, 2) << "the commit left none of its pages cached";
  }
  const bool reused = std::any_of(writers.begin(), writers.end(),
                                  [](const auto& entry) { return entry.second.size() > 1; });
  EXPECT_TRUE(reused) << "no id was written by two commits";
}

// A fault at each write and sync of a commit in turn (the last being mode 0's final
// sync, whose failure leaves the commit's durability unknown), and a dropped
// transaction: every body cached before is still the one cached, nothing of the
// transaction's is cached, and a read answers the commit in force.
TEST(CommitCache, FailedAndDroppedCommitsLeaveNothingOfTheirsCached) {
  auto base = std::make_shared<io::MemoryPageIo>();
  testing::create_on(base).reset();
  {
    auto m = testing::open_on(base);
    ASSERT_TRUE(m);
    ASSERT_TRUE(write_rows(**m, numbered(0, 300, "old")));
  }
  const Rows old_rows = numbered(0, 300, "old");
  const Rows new_rows = numbered(100, 400, "new");

  const auto check_untouched = [&](TxnManager& m,
                                   const std::map<std::uint32_t, buffer::PageHandle>& before) {
    const CommitSlot now = current_commit(m);
    // Ids above the commit's mark are where a failed commit's new pages went.
    const auto after = cached(m, now.high_water + 256);
    for (const auto& [id, page] : before) {
      auto it = after.find(id);
      ASSERT_NE(it, after.end()) << "page " << id << " left the cache";
      EXPECT_EQ(it->second.get(), page.get()) << "page " << id << " was replaced";
    }
    for (const auto& [id, page] : after) {
      EXPECT_LE(page::txn_id(*page), now.txn_id) << "page " << id << " of the failed commit";
    }
    expect_rows(m, old_rows);
  };

  {
    SCOPED_TRACE("dropped");
    auto file = std::make_shared<io::MemoryPageIo>();
    ASSERT_TRUE(file->write_at(0, testing::file_bytes(*base)));
    auto m = open_manager(testing::share(file), testing::kDataKey, testing::kMacKey, 1, kCachePages,
                          0, false);
    ASSERT_TRUE(m);
    expect_rows(**m, old_rows);
    const auto before = cached(**m, current_commit(**m).high_water);
    auto txn = write_uncommitted(**m, new_rows);
    ASSERT_TRUE(txn) << txn.error().message();
    drop_write_txn(std::move(*txn));
    check_untouched(**m, before);
  }

  bool failed_once = false;
  for (std::uint64_t n = 0;; ++n) {
    SCOPED_TRACE("fault at step " + std::to_string(n));
    auto file = std::make_shared<io::MemoryPageIo>();
    ASSERT_TRUE(file->write_at(0, testing::file_bytes(*base)));
    auto faulty = std::make_unique<FaultyPageIo>(testing::share(file), ~std::uint64_t{0});
    FaultyPageIo* io = faulty.get();
    auto m = open_manager(std::move(faulty), testing::kDataKey, testing::kMacKey, 1, kCachePages, 0,
                          false);
    ASSERT_TRUE(m);
    expect_rows(**m, old_rows);
    auto txn = write_uncommitted(**m, new_rows);
    ASSERT_TRUE(txn) << txn.error().message();
    const auto before = cached(**m, current_commit(**m).high_water);
    io->arm(n);
    auto r = commit(std::move(*txn));
    if (!io->failed()) {
      ASSERT_TRUE(r) << r.error().message();
      break;
    }
    ASSERT_FALSE(r);
    failed_once = true;
    io->disarm();
    check_untouched(**m, before);
  }
  EXPECT_TRUE(failed_once);
}

}  // namespace commit_cache
}  // namespace
}  // namespace keldorn::txn
