// The commit over a real manager: round trips through reopen, slot alternation, the
// no-change shortcut, page batching, page reuse under snapshots, bounded growth,
// merkle digests of small and large commits, a broken written leaf, the
// reopen-required state, and a fault at every backend step.

#include "keldorn-txn/commit.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "keldorn-base/bytes.h"
#include "keldorn-buffer/allocator.h"
#include "keldorn-crypto/blake3.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-txn/commit_page_buffer.h"
#include "keldorn-txn/file_header.h"
#include "keldorn-txn/merkle.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/tests/recording_page_io.h"
#include "keldorn-txn/tests/txn_fixture.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::txn {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace commit_test {

using testing::FaultyPageIo;
using testing::ReadCountingPageIo;
using testing::RecordingPageIo;

std::vector<std::uint8_t> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

using Rows = std::map<std::string, std::string>;

std::shared_ptr<io::PageIo> new_file() {
  return std::make_shared<io::MemoryPageIo>();
}

std::shared_ptr<io::PageIo> copy_file(io::PageIo& from) {
  auto to = std::make_shared<io::MemoryPageIo>();
  auto data = testing::file_bytes(from);
  EXPECT_TRUE(to->write_at(0, data));
  return to;
}

std::uint8_t byte20(io::PageIo& file) {
  std::uint8_t b = 0xFF;
  EXPECT_TRUE(file.read_at(20, std::span(&b, 1)));
  return b;
}

StorageResult<std::uint64_t> write_rows(TxnManager& m, const Rows& rows,
                                        const std::string& table = "t") {
  auto txn = begin_write(m, nullptr);
  if (!txn) return std::unexpected(txn.error());
  if (auto r = ensure_table(*txn, table); !r) return std::unexpected(r.error());
  if (auto r = open_table(*txn, table); !r) {
    if (auto c = create_table(*txn, table); !c) return std::unexpected(c.error());
  }
  for (const auto& [k, v] : rows) {
    if (auto r = table_insert(*txn, table, bytes(k), bytes(v), false); !r) {
      return std::unexpected(r.error());
    }
  }
  return commit(std::move(*txn));
}

// Every row of `expected` present with its value, read through a snapshot.
void expect_rows(TxnManager& m, const Rows& expected, const std::string& table = "t") {
  ReadTxn snap(m, nullptr);
  for (const auto& [k, v] : expected) {
    auto got = snap.snapshot_get(table, bytes(k));
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_TRUE(got->has_value()) << k;
    EXPECT_EQ(std::string(got->value().begin(), got->value().end()), v) << k;
  }
}

Rows numbered(int from, int to, const std::string& tag) {
  Rows rows;
  for (int i = from; i < to; ++i) rows["k" + std::to_string(1000 + i)] = tag + std::to_string(i);
  return rows;
}

TEST(Commit, CommitsSurviveReopenAndAlternateSlots) {
  auto file = new_file();
  auto m = testing::create_on(file);
  ASSERT_EQ(byte20(*file), 0);
  auto g1 = write_rows(*m, numbered(0, 50, "a"));
  ASSERT_TRUE(g1) << g1.error().message();
  EXPECT_EQ(*g1, 1u);
  EXPECT_EQ(byte20(*file), 1);  // slot 1 written and switched to
  auto g2 = write_rows(*m, numbered(25, 75, "b"));
  ASSERT_TRUE(g2) << g2.error().message();
  EXPECT_EQ(*g2, 2u);
  EXPECT_EQ(byte20(*file), 0);
  m.reset();

  auto reopened = testing::open_on(file);
  ASSERT_TRUE(reopened) << reopened.error().message();
  Rows expected = numbered(0, 25, "a");
  expected.merge(numbered(25, 75, "b"));
  expect_rows(**reopened, expected);
  EXPECT_EQ(current_commit(**reopened).txn_id, 3u);
}

TEST(Commit, AnUnchangedTransactionWritesNothing) {
  auto file = new_file();
  auto m = testing::create_on(file);
  ASSERT_TRUE(write_rows(*m, numbered(0, 5, "a")));
  const auto before = testing::file_bytes(*file);
  auto txn = begin_write(*m, nullptr);
  ASSERT_TRUE(txn);
  ASSERT_TRUE(open_table(*txn, "t"));
  ASSERT_TRUE(table_get(*txn, "t", bytes("k1000")));
  auto g = commit(std::move(*txn));
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, 1u);
  EXPECT_EQ(testing::file_bytes(*file), before);
  // The next writing commit still goes to the same inactive slot.
  ASSERT_TRUE(write_rows(*m, numbered(5, 6, "a")));
  EXPECT_EQ(byte20(*file), 0);
}

TEST(Commit, RefusedCommitsLeaveTheFileAsItWas) {
  auto file = new_file();
  auto m = testing::create_on(file);
  ASSERT_TRUE(write_rows(*m, numbered(0, 5, "a")));
  const auto before = testing::file_bytes(*file);

  // Cancelled before the commit: Interrupted, the writer slot released.
  auto flag = std::make_shared<buffer::CancelFlag>(0);
  auto txn = begin_write(*m, flag);
  ASSERT_TRUE(txn);
  ASSERT_TRUE(open_table(*txn, "t"));
  ASSERT_TRUE(table_insert(*txn, "t", bytes("k9"), bytes("v"), false));
  flag->store(1);
  auto cancelled = commit(std::move(*txn));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), StorageErrorKind::Interrupted);

  // A poisoned transaction: TransactionFailed.
  auto failed = begin_write(*m, nullptr);
  ASSERT_TRUE(failed);
  failed->state = kTxnFailed;
  auto refused = commit(std::move(*failed));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), StorageErrorKind::TransactionFailed);

  // A page freed twice: DatabaseCorrupted before anything is written.
  auto twice = begin_write(*m, nullptr);
  ASSERT_TRUE(twice);
  ASSERT_TRUE(open_table(*twice, "t"));
  ASSERT_TRUE(table_insert(*twice, "t", bytes("k1000"), bytes("new"), false));
  ASSERT_FALSE(twice->freed_pages.empty());
  twice->freed_pages.push_back(twice->freed_pages.front());
  auto corrupt = commit(std::move(*twice));
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().kind(), StorageErrorKind::DatabaseCorrupted);

  EXPECT_EQ(testing::file_bytes(*file), before);
  expect_rows(*m, numbered(0, 5, "a"));
  ASSERT_TRUE(write_rows(*m, numbered(5, 6, "a")));  // the writer slot is free again
}

// The transaction's before-switch steps run once, in order, when the new slot is synced
// but not yet in force (byte 20 still names the old slot, with the marker); a step that
// fails fails the commit with its error and leaves the old commit in force, in the file
// and for readers. A transaction that changed nothing runs them too.
TEST(Commit, BeforeSwitchStepsRunWhileTheOldCommitIsInForce) {
  struct Case {
    const char* name;
    bool changes;
    bool fails;
  } cases[] = {
      {"written", true, false},
      {"refused", true, true},
      {"unchanged", false, false},
      {"unchanged refused", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = new_file();
    auto m = testing::create_on(file);
    ASSERT_TRUE(write_rows(*m, numbered(0, 5, "a")));
    const std::uint8_t old_flags = byte20(*file);
    auto txn = begin_write(*m, nullptr);
    ASSERT_TRUE(txn);
    ASSERT_TRUE(open_table(*txn, "t"));
    if (c.changes) {
      ASSERT_TRUE(table_insert(*txn, "t", bytes("k9"), bytes("v"), false));
    }
    std::vector<std::string> ran;
    txn->before_switch.push_back([&]() -> StorageResult<void> {
      ran.push_back(fmt::format("first {}", byte20(*file)));
      return {};
    });
    txn->before_switch.push_back([&]() -> StorageResult<void> {
      ran.push_back("second");
      if (c.fails) return std::unexpected(StorageError::io("side store not durable"));
      return {};
    });
    auto g = commit(std::move(*txn));
    const std::string seen = c.changes ? fmt::format("first {}", old_flags | kCommitInProgressBit)
                                       : fmt::format("first {}", old_flags);
    EXPECT_EQ(ran, (std::vector<std::string>{seen, "second"}));
    {
      // The snapshot ends before the manager it reads from.
      ReadTxn snap(*m, nullptr);
      auto got = snap.snapshot_get("t", bytes("k9"));
      ASSERT_TRUE(got);
      if (c.fails) {
        ASSERT_FALSE(g);
        EXPECT_EQ(g.error().message(), StorageError::io("side store not durable").message());
        EXPECT_FALSE(got->has_value());
        EXPECT_EQ(byte20(*file) & kActiveSlotBit, old_flags);
      } else {
        ASSERT_TRUE(g) << g.error().message();
        EXPECT_EQ(got->has_value(), c.changes);
      }
    }
    // The writer slot is free again, and the file reopens on the commit in force.
    ASSERT_TRUE(write_rows(*m, numbered(5, 6, "a")));
    m.reset();
    auto reopened = testing::open_on(file);
    ASSERT_TRUE(reopened) << reopened.error().message();
    ReadTxn after(**reopened, nullptr);
    auto k9 = after.snapshot_get("t", bytes("k9"));
    ASSERT_TRUE(k9);
    EXPECT_EQ(k9->has_value(), c.changes && !c.fails);
    expect_rows(**reopened, numbered(0, 6, "a"));
  }
}

// Whatever the kinds of the pages, they go out in page-id order: a large commit that
// digests its leaves apart from the rest still writes one list.
TEST(Commit, DirtyPagesGoOutAloneOrInBatchesOf64) {
  constexpr auto kLeaf = static_cast<std::uint16_t>(page::PageType::Leaf);
  constexpr auto kOverflow = static_cast<std::uint16_t>(page::PageType::Overflow);
  struct Case {
    std::size_t pages;
    std::vector<std::uint16_t> kinds;                           // page i has kinds[i % size]
    std::vector<std::pair<std::string, std::uint64_t>> writes;  // page writes: kind, count
  } cases[] = {
      {1, {kLeaf}, {{"write_page", 1}}},
      {64, {kLeaf}, {{"write_batch", 64}}},
      {65, {kLeaf}, {{"write_batch", 64}, {"write_page", 1}}},
      {65, {kLeaf, kOverflow}, {{"write_batch", 64}, {"write_page", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.kinds));
    auto file = new_file();
    testing::create_on(file).reset();
    auto rec = std::make_unique<RecordingPageIo>(testing::share(file));
    RecordingPageIo* calls = rec.get();
    auto m = open_manager(std::move(rec), testing::kDataKey, testing::kMacKey, 1, 64, 0, false);
    ASSERT_TRUE(m);
    auto txn = begin_write(**m, nullptr);
    ASSERT_TRUE(txn);
    for (std::size_t i = 0; i < c.pages; ++i) {
      auto id = buffer::allocate_page(txn->alloc);
      ASSERT_TRUE(id);
      txn->pages[*id] = std::make_shared<page::PageBody>(
          page::new_page(*id, c.kinds[i % c.kinds.size()], txn->page_stamp));
    }
    calls->calls.clear();
    ASSERT_TRUE(commit(std::move(*txn)));
    std::vector<std::pair<std::string, std::uint64_t>> writes;
    std::vector<std::uint64_t> offsets;  // first offset of each page write
    for (const auto& call : calls->calls) {
      if (call.kind == "write_page") writes.emplace_back(call.kind, 1);
      if (call.kind == "write_batch") writes.emplace_back(call.kind, call.size);
      if (call.kind == "write_page" || call.kind == "write_batch") offsets.push_back(call.offset);
    }
    EXPECT_EQ(writes, c.writes) << c.pages;
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()))
        << ::testing::PrintToString(offsets);
  }
}

TEST(Commit, CommitsThatDoNotGrowTheFileNeverAskItsLength) {
  auto file = new_file();
  testing::create_on(file).reset();
  auto rec = std::make_unique<RecordingPageIo>(testing::share(file));
  RecordingPageIo* calls = rec.get();
  auto m = open_manager(std::move(rec), testing::kDataKey, testing::kMacKey, 1, 64, 0, false);
  ASSERT_TRUE(m);
  const int at_open = calls->length_queries;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(write_rows(**m, numbered(0, 5, "v" + std::to_string(i)))) << i;
  }
  EXPECT_EQ(calls->length_queries, at_open);
  expect_rows(**m, numbered(0, 5, "v19"));
}

TEST(Commit, FreedPagesAreReusedOnlyAfterTheNextCommit) {
  auto file = new_file();
  auto m = testing::create_on(file);
  ASSERT_TRUE(write_rows(*m, numbered(0, 5, "a")));
  EXPECT_EQ(m->free_list.total(), 0u);
  ASSERT_TRUE(write_rows(*m, numbered(0, 5, "b")));  // T: frees the pages of the first
  EXPECT_EQ(m->free_list.total(), 0u);               // not for the transaction right after T
  {
    // A snapshot of the commit after T keeps what later commits free pending.
    ReadTxn snap(*m, nullptr);
    ASSERT_TRUE(write_rows(*m, numbered(0, 5, "c")));
    const std::uint64_t ready = m->free_list.total();
    EXPECT_GT(ready, 0u);  // T's pages are ready now
    ASSERT_TRUE(write_rows(*m, numbered(0, 5, "d")));
    ASSERT_TRUE(write_rows(*m, numbered(0, 5, "e")));
    expect_rows(*m, numbered(0, 5, "e"));
    Rows seen = numbered(0, 5, "b");
    for (const auto& [k, v] : seen) {
      auto got = snap.snapshot_get("t", bytes(k));
      ASSERT_TRUE(got && got->has_value()) << k;
      EXPECT_EQ(std::string(got->value().begin(), got->value().end()), v);
    }
  }
}

TEST(Commit, OverwriteCommitsKeepTheFileBounded) {
  auto file = new_file();
  auto m = testing::create_on(file);
  std::uint32_t after_warmup = 0;
  for (int i = 0; i < 10000; ++i) {
    auto g = write_rows(*m, numbered(0, 10, "v" + std::to_string(i)));
    ASSERT_TRUE(g) << i << ": " << g.error().message();
    if (i == 10) after_warmup = current_commit(*m).high_water;
  }
  // Catalog, table, the trees freed by the last two commits and a pending-free list
  // page: the high-water mark stops growing after a few commits.
  EXPECT_EQ(current_commit(*m).high_water, after_warmup);
  EXPECT_LE(current_commit(*m).high_water, 12u);
  expect_rows(*m, numbered(0, 10, "v9999"));
}

// As an MCP host uses a database: one process per conversation, a commit or two each.
// The first commit of every open takes back what commits before the previous one freed,
// so the file stops growing as it does for commits within one open.
TEST(Commit, OneCommitPerOpenKeepsTheFileBounded) {
  auto file = new_file();
  testing::create_on(file).reset();
  std::uint32_t after_warmup = 0;
  for (int i = 0; i < 200; ++i) {
    auto m = testing::open_on(file);
    ASSERT_TRUE(m) << i << ": " << m.error().message();
    auto g = write_rows(**m, numbered(0, 40, "v" + std::to_string(i)));
    ASSERT_TRUE(g) << i << ": " << g.error().message();
    if (i == 10) after_warmup = current_commit(**m).high_water;
  }
  auto m = testing::open_on(file);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_LE(current_commit(**m).high_water, after_warmup + 2);
  expect_rows(**m, numbered(0, 40, "v199"));
}

// Pages the commit in force freed still belong to the commit the other slot names: the
// first commit after an open leaves them as they are and takes only older ones.
TEST(Commit, TheFirstCommitAfterAnOpenLeavesThePreviousCommitsPages) {
  auto file = new_file();
  std::vector<std::uint32_t> freed_by_last;
  std::vector<std::uint32_t> freed_before;
  {
    auto m = testing::create_on(file);
    for (const char* tag : {"a", "b", "c"}) ASSERT_TRUE(write_rows(*m, numbered(0, 40, tag)));
    const std::uint64_t last = current_commit(*m).txn_id;
    ASSERT_TRUE(m->committed_index);
    for (const PendingFreePage& lp : m->committed_index->chain()) {
      for (const PendingFreeRecord& r : lp.records) {
        (r.txn == last ? freed_by_last : freed_before).push_back(r.page);
      }
    }
  }
  ASSERT_FALSE(freed_by_last.empty());
  ASSERT_FALSE(freed_before.empty());
  const auto before = testing::file_bytes(*file);
  auto m = testing::open_on(file);
  ASSERT_TRUE(m) << m.error().message();
  const std::uint32_t high_water = current_commit(**m).high_water;
  ASSERT_TRUE(write_rows(**m, numbered(0, 40, "d")));
  const auto after = testing::file_bytes(*file);
  const auto slot_of = [](std::uint32_t id) { return 512 + std::size_t{id} * io::kPageSlotSize; };
  for (std::uint32_t id : freed_by_last) {
    EXPECT_TRUE(std::equal(before.begin() + slot_of(id), before.begin() + slot_of(id + 1),
                           after.begin() + slot_of(id)))
        << "page " << id << " freed by the commit in force was written";
  }
  const bool reused_older = std::any_of(freed_before.begin(), freed_before.end(), [&](auto id) {
    return id < high_water &&
           !std::equal(before.begin() + slot_of(id), before.begin() + slot_of(id + 1),
                       after.begin() + slot_of(id));
  });
  EXPECT_TRUE(reused_older) << "no page freed by an older commit was taken again";
  expect_rows(**m, numbered(0, 40, "d"));
}

// The merkle digest of a stored tree, recomputed from its pages by the definition.
std::array<std::uint8_t, 28> recompute(ReadTxn& snap, std::uint32_t page_id) {
  const page::PageBody* body = snap.read_txn_page(page_id).value();
  std::vector<std::uint8_t> fed;
  if (page::page_type(*body) == 2) {
    for (std::uint16_t i = 0; i < page::cell_count(*body); ++i) {
      auto cell = page::leaf_read_cell(*body, i).value();
      std::uint8_t len[4];
      base::store_le<std::uint16_t>(len, static_cast<std::uint16_t>(cell.key.size()));
      fed.insert(fed.end(), len, len + 2);
      fed.insert(fed.end(), cell.key.begin(), cell.key.end());
      fed.push_back(static_cast<std::uint8_t>(cell.val_type));
      base::store_le<std::uint32_t>(len, static_cast<std::uint32_t>(cell.value.size()));
      fed.insert(fed.end(), len, len + 4);
      fed.insert(fed.end(), cell.value.begin(), cell.value.end());
    }
  } else {
    std::vector<std::uint32_t> children;
    for (std::uint16_t i = 0; i < page::cell_count(*body); ++i) {
      children.push_back(
          base::load_le<std::uint32_t>(body->data() + page::slot_offset(*body, i).value()));
    }
    children.push_back(page::right_child(*body));
    for (std::uint32_t c : children) {
      auto d = recompute(snap, c);
      fed.insert(fed.end(), d.begin(), d.end());
    }
  }
  auto full = crypto::blake3_hash(fed);
  std::array<std::uint8_t, 28> out;
  std::copy_n(full.begin(), 28, out.begin());
  return out;
}

std::array<std::uint8_t, 28> stored(ReadTxn& snap, std::uint32_t page_id) {
  auto f = page::merkle_digest(*snap.read_txn_page(page_id).value());
  std::array<std::uint8_t, 28> out;
  std::copy(f.begin(), f.end(), out.begin());
  return out;
}

TEST(Commit, MerkleDigestsMatchARecomputationAndModeTwoZeroesThem) {
  for (std::uint8_t mode : {0, 2}) {
    auto file = new_file();
    testing::create_on(file).reset();
    auto m =
        open_manager(testing::share(file), testing::kDataKey, testing::kMacKey, 1, 64, mode, false);
    ASSERT_TRUE(m);
    ASSERT_TRUE(write_rows(**m, numbered(0, 400, std::string(40, 'x'))));
    ASSERT_TRUE(write_rows(**m, numbered(100, 110, "changed")));
    ReadTxn snap(**m, nullptr);
    auto table = snap.open_read_table("t");
    ASSERT_TRUE(table);
    ASSERT_GT(table->root_depth, 1);
    const std::array<std::uint8_t, 28> zero{};
    if (mode == 0) {
      EXPECT_EQ(stored(snap, table->root_page), recompute(snap, table->root_page));
      EXPECT_EQ(stored(snap, snap.commit().catalog_root),
                recompute(snap, snap.commit().catalog_root));
      EXPECT_EQ(snap.commit().merkle_digest, recompute(snap, snap.commit().root_page));
    } else {
      EXPECT_EQ(stored(snap, table->root_page), zero);
      EXPECT_EQ(snap.commit().merkle_digest, zero);
    }
  }
}

// Every `step`th row of 3000 from `first`: a change on every leaf of the table, so the
// commit writes far more pages than its helpers take over from.
Rows scattered(int first, int step, const std::string& tag) {
  Rows rows;
  for (int i = first; i < 3000; i += step) rows["k" + std::to_string(1000 + i)] = tag;
  return rows;
}

// A large commit digests each leaf where it seals it and its branches after that; in
// rounds of changes over every leaf, the digests and rows read back from the file after
// a reopen must be those of the definition in both modes that keep digests.
TEST(Commit, LargeCommitsStoreTheDigestsAndRowsOfChangesOnEveryLeaf) {
  for (std::uint8_t mode : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto file = new_file();
    testing::create_on(file).reset();
    auto rec = std::make_unique<RecordingPageIo>(testing::share(file));
    RecordingPageIo* calls = rec.get();
    auto m = open_manager(std::move(rec), testing::kDataKey, testing::kMacKey, 1, 64, mode, false);
    ASSERT_TRUE(m);
    Rows expected = numbered(0, 3000, std::string(40, 'x'));
    ASSERT_TRUE(write_rows(**m, expected));
    for (int round = 0; round < 3; ++round) {
      const Rows changed = scattered(round, 7, "round" + std::to_string(round));
      calls->calls.clear();
      ASSERT_TRUE(write_rows(**m, changed));
      std::uint64_t written = 0;
      for (const auto& call : calls->calls) {
        if (call.kind == "write_batch") written += call.size;
      }
      EXPECT_GT(written, kHelpedSealPages) << round;
      for (const auto& [k, v] : changed) expected[k] = v;
    }
    m->reset();

    auto reopened = testing::open_on(file);
    ASSERT_TRUE(reopened) << reopened.error().message();
    expect_rows(**reopened, expected);
    ReadTxn snap(**reopened, nullptr);
    auto table = snap.open_read_table("t");
    ASSERT_TRUE(table);
    ASSERT_GT(table->root_depth, 1);
    EXPECT_EQ(stored(snap, table->root_page), recompute(snap, table->root_page));
    EXPECT_EQ(stored(snap, snap.commit().catalog_root),
              recompute(snap, snap.commit().catalog_root));
    EXPECT_EQ(snap.commit().merkle_digest, recompute(snap, snap.commit().root_page));
  }
}

// A written leaf whose overflow reference is broken fails the commit with that leaf's
// error, whether the commit is small or large, and the commit in force stays: its rows
// read back, after a reopen too, and the next writer commits.
TEST(Commit, ABrokenWrittenLeafFailsTheCommitAndKeepsTheOneInForce) {
  struct Case {
    const char* name;
    Rows changes;
  } cases[] = {
      {"one leaf", numbered(10, 11, "changed")},
      {"every leaf", scattered(0, 7, "changed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = new_file();
    testing::create_on(file).reset();
    auto rec = std::make_unique<RecordingPageIo>(testing::share(file));
    RecordingPageIo* calls = rec.get();
    auto opened =
        open_manager(std::move(rec), testing::kDataKey, testing::kMacKey, 1, 64, 0, false);
    ASSERT_TRUE(opened);
    auto& m = *opened;
    const Rows before = numbered(0, 3000, std::string(40, 'x'));
    ASSERT_TRUE(write_rows(*m, before));
    auto txn = begin_write(*m, nullptr);
    ASSERT_TRUE(txn);
    ASSERT_TRUE(open_table(*txn, "t"));
    for (const auto& [k, v] : c.changes)
      ASSERT_TRUE(table_insert(*txn, "t", bytes(k), bytes(v), false));
    bool broken = false;
    for (auto& [id, handle] : txn->pages) {
      if (broken || page::txn_id(*handle) < txn->txn_id ||
          page::page_type(*handle) != static_cast<std::uint16_t>(page::PageType::Leaf)) {
        continue;
      }
      page::PageBody& leaf = exclusive_body(handle);
      for (std::uint16_t i = 0; i < page::cell_count(leaf) && !broken; ++i) {
        auto cell = page::leaf_read_cell(leaf, i);
        ASSERT_TRUE(cell);
        if (cell->value.size() == 8) continue;  // could pass for a reference
        auto replaced = page::replace_value_in_place(
            leaf, i, page::ValType::Overflow, std::vector<std::uint8_t>(cell->value.size(), 1));
        ASSERT_TRUE(replaced && *replaced);
        broken = true;
      }
    }
    ASSERT_TRUE(broken);
    const auto length_before = file->file_len();
    ASSERT_TRUE(length_before);
    calls->calls.clear();
    auto failed = commit(std::move(*txn));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), StorageErrorKind::CorruptOverflowChain);
    // The digests fail before the file grows or any page goes out.
    for (const auto& call : calls->calls) {
      EXPECT_TRUE(call.kind != "write_page" && call.kind != "write_batch" && call.kind != "set_len")
          << call;
    }
    const auto length_after = file->file_len();
    ASSERT_TRUE(length_after);
    EXPECT_EQ(*length_after, *length_before);
    expect_rows(*m, before);
    ASSERT_TRUE(write_rows(*m, numbered(0, 1, "next")));
    m.reset();
    auto reopened = testing::open_on(file);
    ASSERT_TRUE(reopened) << reopened.error().message();
    Rows after = before;
    after["k1000"] = "next0";
    expect_rows(**reopened, after);
  }
}

TEST(Commit, DurableCommitsReadTheUntouchedDefaultRootFromTheFileOnce) {
  auto file = new_file();
  testing::create_on(file).reset();
  auto counting = std::make_unique<ReadCountingPageIo>(testing::share(file));
  ReadCountingPageIo* io = counting.get();
  auto m = open_manager(std::move(counting), testing::kDataKey, testing::kMacKey, 1, 64, 0, false);
  ASSERT_TRUE(m);
  const std::uint64_t root_slot = io::page_slot_offset(current_commit(**m).root_page);
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(write_rows(**m, numbered(round * 10, round * 10 + 10, "v")));
  }
  EXPECT_EQ(io->reads[root_slot], 1);
  ReadTxn snap(**m, nullptr);
  EXPECT_EQ(snap.commit().merkle_digest, recompute(snap, snap.commit().root_page));
}

// Rounds of one kind of change over a table of several leaves under a cache of eight
// pages: the digests of the unchanged children of every rewritten branch come from what
// earlier commits wrote and read, never from reading those pages back, and after every
// round the stored digests match a recomputation of the whole tree, so none is stale
// when freed page ids come back into use.
struct DigestRound {
  const char* name;
  // The rows of round `r`, written or (for `erase`) deleted.
  Rows (*rows)(int r);
  bool erase;
};

TEST(Commit, CommitsUnderASmallCacheTakeUnchangedDigestsWithoutReadingThePages) {
  const DigestRound rounds[] = {
      {"appends", [](int r) { return numbered(4000 + r * 60, 4060 + r * 60, "new"); }, false},
      {"overwrites",
       [](int r) { return numbered(r * 150, r * 150 + 40, "again" + std::to_string(r)); }, false},
      {"deletes", [](int r) { return numbered(r * 150 + 40, r * 150 + 140, ""); }, true},
  };
  for (const DigestRound& round : rounds) {
    SCOPED_TRACE(round.name);
    auto file = new_file();
    testing::create_on(file).reset();
    auto counting = std::make_unique<ReadCountingPageIo>(testing::share(file));
    ReadCountingPageIo* io = counting.get();
    auto m = open_manager(std::move(counting), testing::kDataKey, testing::kMacKey, 1, 8, 0, false);
    ASSERT_TRUE(m);
    ASSERT_TRUE(write_rows(**m, numbered(0, 3000, std::string(40, 'x'))));
    for (int r = 0; r < 12; ++r) {
      auto txn = begin_write(**m, nullptr);
      ASSERT_TRUE(txn);
      ASSERT_TRUE(open_table(*txn, "t"));
      for (const auto& [k, v] : round.rows(r)) {
        auto changed = round.erase ? table_delete(*txn, "t", bytes(k))
                                   : table_insert(*txn, "t", bytes(k), bytes(v), false);
        ASSERT_TRUE(changed) << changed.error().message();
      }
      std::size_t before = 0;
      for (const auto& [offset, n] : io->reads) before += n;
      ASSERT_TRUE(commit(std::move(*txn)));
      std::size_t after = 0;
      for (const auto& [offset, n] : io->reads) after += n;
      EXPECT_LE(after - before, 1u) << "round " << r;
      ReadTxn snap(**m, nullptr);
      auto table = snap.open_read_table("t");
      ASSERT_TRUE(table);
      ASSERT_GT(table->root_depth, 1);
      EXPECT_EQ(stored(snap, table->root_page), recompute(snap, table->root_page)) << r;
      EXPECT_EQ(snap.commit().merkle_digest, recompute(snap, snap.commit().root_page)) << r;
    }
  }
}

TEST(Commit, AFailedFinalSyncRequiresReopenButReadsGoOn) {
  auto file = new_file();
  testing::create_on(file).reset();
  auto faulty = std::make_unique<FaultyPageIo>(testing::share(file), ~std::uint64_t{0});
  FaultyPageIo* io = faulty.get();
  auto m = open_manager(std::move(faulty), testing::kDataKey, testing::kMacKey, 1, 64, 0, false);
  ASSERT_TRUE(m);
  ASSERT_TRUE(write_rows(**m, numbered(0, 3, "a")));

  // Count the steps of a like commit on a copy, then fail the last one: the final sync.
  auto probe_file = copy_file(*file);
  auto probe_io = std::make_unique<FaultyPageIo>(testing::share(probe_file), ~std::uint64_t{0});
  FaultyPageIo* probe = probe_io.get();
  auto pm = open_manager(std::move(probe_io), testing::kDataKey, testing::kMacKey, 1, 64, 0, false);
  ASSERT_TRUE(pm);
  const std::uint64_t start = probe->steps();
  ASSERT_TRUE(write_rows(**pm, numbered(3, 4, "a")));
  const std::uint64_t steps = probe->steps() - start;

  io->arm(steps - 1);
  auto failed = write_rows(**m, numbered(3, 4, "a"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StorageErrorKind::Io);
  io->disarm();
  auto refused = begin_write(**m, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "an earlier commit's durability is unknown; reopen the database before writing");
  expect_rows(**m, numbered(0, 3, "a"));
  m->reset();
  auto reopened = testing::open_on(file);
  ASSERT_TRUE(reopened);
  ASSERT_TRUE(write_rows(**reopened, numbered(4, 5, "a")));
}

// A fault at every write and sync of a commit: after reopen, the old commit or the
// new one is in force, whole, and the database takes further commits.
TEST(Commit, AFaultAtAnyStepLeavesTheOldOrTheNewCommit) {
  for (std::uint8_t mode : {0, 1, 2}) {
    auto base = new_file();
    testing::create_on(base).reset();
    {
      auto m = open_manager(testing::share(base), testing::kDataKey, testing::kMacKey, 1, 64, mode,
                            false);
      ASSERT_TRUE(m);
      ASSERT_TRUE(write_rows(**m, numbered(0, 300, "old")));
      ASSERT_TRUE(write_rows(**m, numbered(0, 10, "older")));
      ASSERT_TRUE(write_rows(**m, numbered(0, 300, "old")));
    }
    Rows old_rows = numbered(0, 300, "old");
    Rows new_rows = old_rows;
    for (auto& [k, v] : numbered(100, 400, "new")) new_rows[k] = v;
    bool saw_old = false;
    bool saw_new = false;
    for (std::uint64_t n = 0;; ++n) {
      auto file = copy_file(*base);
      auto faulty = std::make_unique<FaultyPageIo>(testing::share(file), ~std::uint64_t{0});
      FaultyPageIo* io = faulty.get();
      auto m =
          open_manager(std::move(faulty), testing::kDataKey, testing::kMacKey, 1, 64, mode, false);
      ASSERT_TRUE(m);
      io->arm(n);
      auto r = write_rows(**m, numbered(100, 400, "new"));
      const bool completed = !io->failed();
      m->reset();
      auto reopened = open_manager(testing::share(file), testing::kDataKey, testing::kMacKey, 1, 64,
                                   mode, false);
      ASSERT_TRUE(reopened) << "mode " << int{mode} << " step " << n << ": "
                            << reopened.error().message();
      ReadTxn snap(**reopened, nullptr);
      auto probe = snap.snapshot_get("t", bytes("k1350"));
      ASSERT_TRUE(probe) << probe.error().message();
      const bool is_new = probe->has_value();
      if (!is_new) {
        ASSERT_FALSE(r.has_value() && completed) << "a reported commit was lost";
      }
      saw_old = saw_old || !is_new;
      saw_new = saw_new || is_new;
      expect_rows(**reopened, is_new ? new_rows : old_rows);
      ASSERT_TRUE(write_rows(**reopened, numbered(0, 1, "after")))
          << "mode " << int{mode} << " step " << n;
      if (completed) {
        ASSERT_TRUE(r) << r.error().message();
        break;
      }
    }
    EXPECT_TRUE(saw_old);
    EXPECT_TRUE(saw_new);
  }
}

}  // namespace commit_test
}  // namespace
}  // namespace keldorn::txn
