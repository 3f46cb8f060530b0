// A write transaction that writes its own pages to the file before the commit: it
// reads them back while it lives, commits exactly what the same work without early
// writes commits (page for page, digests included), and a crash or a drop before the
// commit leaves the committed state as it was. Scratch pages come back as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "keldorn-io/forwarding_page_io.h"
#include "keldorn-page/overflow.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/read_txn_scan.h"
#include "keldorn-txn/savepoint.h"
#include "keldorn-txn/tests/table_txn_fixture.h"
#include "keldorn-txn/write_txn_scan.h"
#include "keldorn-txn/write_txn_spill.h"

namespace keldorn::txn {
namespace {

using testing::Bytes;
using testing::key_of;
using testing::pattern;

// Keys 0..count-1 in the order the case asks for.
std::vector<int> key_order(int count, bool shuffled) {
  std::vector<int> order(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) order[static_cast<std::size_t>(i)] = i;
  if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(7));
  return order;
}

Bytes value_of(int i, std::size_t size) {
  return pattern(size + static_cast<std::size_t>(i % 5), static_cast<std::uint8_t>(i));
}

std::shared_ptr<io::MemoryPageIo> copy_of(io::PageIo& file) {
  auto copy = std::make_shared<io::MemoryPageIo>();
  const Bytes bytes = testing::file_bytes(file);
  EXPECT_TRUE(copy->set_file_len(bytes.size()).has_value());
  EXPECT_TRUE(copy->write_at(0, bytes).has_value());
  return copy;
}

// Every key of the table with its value, in key order, from a snapshot.
std::vector<std::pair<Bytes, Bytes>> committed_rows(TxnManager& manager, std::string_view table) {
  ReadTxn snapshot(manager, nullptr);
  std::vector<std::pair<Bytes, Bytes>> rows;
  auto walked =
      snapshot_for_each(snapshot, table, [&](auto key, auto value) -> VisitorAnswer<void> {
        rows.emplace_back(Bytes(key.begin(), key.end()), Bytes(value.begin(), value.end()));
        return {};
      });
  EXPECT_TRUE(walked.has_value());
  return rows;
}

struct SpillCase {
  std::string name;
  int count;
  std::size_t value_size;  // above 1920 bytes values go to overflow chains
  bool shuffled;           // out of order, so spilled leaves are read back and changed
  std::size_t keep_pages;
};

class SpillTest : public testing::TableTxnTest, public ::testing::WithParamInterface<SpillCase> {
 protected:
  // Inserts the case's keys into "t", spilling after every insert when asked.
  void fill(WriteTxn& txn, bool spill, std::size_t& spilled) {
    const SpillCase& c = GetParam();
    ASSERT_TRUE(create_table(txn, "t").has_value());
    for (int i : key_order(c.count, c.shuffled)) {
      auto put = table_insert(txn, "t", key_of(i), value_of(i, c.value_size), false);
      ASSERT_TRUE(put.has_value()) << put.error().message();
      if (!spill) continue;
      auto went = spill_pages(txn, c.keep_pages);
      ASSERT_TRUE(went.has_value()) << went.error().message();
      spilled += *went;
    }
  }
};

TEST_P(SpillTest, CommitsWhatTheSameWorkInMemoryCommits) {
  const SpillCase& c = GetParam();
  auto twin_file = std::make_shared<io::MemoryPageIo>();
  ManagerHandle twin = testing::create_on(twin_file);
  ASSERT_NE(twin, nullptr);

  WriteTxn txn = begin();
  std::size_t spilled = 0;
  fill(txn, true, spilled);
  EXPECT_GT(spilled, 0u);
  EXPECT_LE(txn.pages.size(), c.keep_pages + 8);
  // While it lives, the transaction reads its spilled pages back: a scan in key order,
  // which leaves them spilled, and a few point reads, which take their leaves back.
  for (int i : {0, c.count / 2, c.count - 1}) {
    EXPECT_EQ(get(txn, "t", key_of(i)), value_of(i, c.value_size));
  }
  int next = 0;
  auto walked = table_scan_from(txn, "t", {}, [&](auto key, auto value) -> VisitorAnswer<bool> {
    EXPECT_EQ(Bytes(key.begin(), key.end()), key_of(next));
    EXPECT_EQ(Bytes(value.begin(), value.end()), value_of(next, c.value_size));
    ++next;
    return true;
  });
  ASSERT_TRUE(walked.has_value());
  EXPECT_EQ(next, c.count);
  ASSERT_TRUE(commit(std::move(txn)).has_value());

  auto twin_txn = begin_write(*twin, nullptr);
  ASSERT_TRUE(twin_txn.has_value());
  std::size_t none = 0;
  fill(*twin_txn, false, none);
  ASSERT_TRUE(commit(std::move(*twin_txn)).has_value());

  testing::expect_same_committed_pages(*manager, *twin);

  // Reopened from the file, every row is there.
  manager.reset();
  auto reopened = testing::open_on(file);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  const auto rows = committed_rows(**reopened, "t");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.count));
  for (int i = 0; i < c.count; ++i) {
    EXPECT_EQ(rows[static_cast<std::size_t>(i)].second, value_of(i, c.value_size));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpillTest,
                         ::testing::Values(SpillCase{"AscendingInline", 3000, 60, false, 4},
                                           SpillCase{"ShuffledInline", 3000, 60, true, 4},
                                           SpillCase{"AscendingChains", 900, 3000, false, 4},
                                           SpillCase{"ShuffledChains", 900, 3000, true, 16}),
                         [](const ::testing::TestParamInfo<SpillCase>& info) {
                           return info.param.name;
                         });

class SpillStateTest : public testing::TableTxnTest {
 protected:
  // Table "t" with keys [0, count), committed for good.
  void commit_rows(int count) {
    WriteTxn txn = begin();
    ASSERT_TRUE(create_table(txn, "t").has_value());
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(table_insert(txn, "t", key_of(i), value_of(i, 60), false).has_value());
    }
    ASSERT_TRUE(commit(std::move(txn)).has_value());
  }

  // Inserts keys [from, to) into "t" with short values, spilling all the way.
  static void insert_spilling(WriteTxn& txn, int from, int to) {
    for (int i = from; i < to; ++i) {
      ASSERT_TRUE(table_insert(txn, "t", key_of(i), value_of(i, 60), false).has_value());
      ASSERT_TRUE(spill_pages(txn, 4).has_value());
    }
  }
};

TEST_F(SpillStateTest, CrashBeforeCommitKeepsTheOldState) {
  commit_rows(500);
  const Bytes before = testing::file_bytes(*file);
  WriteTxn txn = begin();
  insert_spilling(txn, 500, 4000);
  ASSERT_FALSE(txn.spilled.digests.empty());
  // The crash: the file as it stands now, reopened, without the commit.
  auto crashed = copy_of(*file);
  EXPECT_NE(testing::file_bytes(*crashed), before);
  drop_write_txn(std::move(txn));
  auto reopened = testing::open_on(crashed);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  EXPECT_EQ(committed_rows(**reopened, "t").size(), 500u);

  // The reopened database writes over the ids the lost transaction used.
  auto again = begin_write(**reopened, nullptr);
  ASSERT_TRUE(again.has_value());
  insert_spilling(*again, 500, 2000);
  ASSERT_TRUE(commit(std::move(*again)).has_value());
  EXPECT_EQ(committed_rows(**reopened, "t").size(), 2000u);
}

TEST_F(SpillStateTest, DroppedTransactionLeavesTheManagerReady) {
  commit_rows(500);
  WriteTxn txn = begin();
  insert_spilling(txn, 500, 4000);
  drop_write_txn(std::move(txn));
  EXPECT_EQ(committed_rows(*manager, "t").size(), 500u);
  WriteTxn next = begin();
  insert_spilling(next, 500, 1500);
  ASSERT_TRUE(commit(std::move(next)).has_value());
  const auto rows = committed_rows(*manager, "t");
  ASSERT_EQ(rows.size(), 1500u);
  EXPECT_EQ(rows.back().second, value_of(1499, 60));
}

// Work that grows the file before any commit, ended without one: the file is cut back
// to its length, its header is as it was, and the next transaction starts from the same
// page ids and commits over them.
struct DropCase {
  std::string name;
  void (*work)(WriteTxn& txn);
};

void spill_rows(WriteTxn& txn) {
  for (int i = 500; i < 6000; ++i) {
    ASSERT_TRUE(table_insert(txn, "t", key_of(i), value_of(i, 600), false).has_value());
    ASSERT_TRUE(spill_pages(txn, 4).has_value());
  }
}

void write_scratch(WriteTxn& txn) {
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(write_scratch_page(txn, pattern(page::OVERFLOW_CAPACITY, std::uint8_t(i))));
  }
}

void spill_then_roll_back_within(WriteTxn& txn) {
  auto savepoint = create_savepoint(txn);
  ASSERT_TRUE(savepoint.has_value());
  spill_rows(txn);
  ASSERT_TRUE(rollback_to_savepoint(txn, std::move(*savepoint)).has_value());
}

void PrintTo(const DropCase& c, std::ostream* os) {
  *os << c.name;
}

class SpillDropTest : public SpillStateTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(SpillDropTest, CutsTheFileBackToItsLength) {
  commit_rows(500);
  const std::uint64_t length = file->file_len().value();
  const Bytes whole = testing::file_bytes(*file);
  const Bytes header(whole.begin(), whole.begin() + io::kFileHeaderSize);
  const std::uint32_t high_water = current_commit(*manager).high_water;
  WriteTxn txn = begin();
  GetParam().work(txn);
  ASSERT_GT(file->file_len().value(), length);
  drop_write_txn(std::move(txn));
  EXPECT_EQ(file->file_len().value(), length);
  const Bytes after = testing::file_bytes(*file);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), after.begin()));
  EXPECT_EQ(committed_rows(*manager, "t").size(), 500u);

  WriteTxn next = begin();
  EXPECT_EQ(next.alloc.next_page_id, high_water);
  insert_spilling(next, 500, 3000);
  ASSERT_TRUE(commit(std::move(next)).has_value());
  manager.reset();
  auto reopened = testing::open_on(file);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  const auto rows = committed_rows(**reopened, "t");
  ASSERT_EQ(rows.size(), 3000u);
  for (int i = 0; i < 3000; i += 101) {
    EXPECT_EQ(rows[static_cast<std::size_t>(i)].second, value_of(i, 60));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Work, SpillDropTest,
    ::testing::Values(DropCase{"SpilledRows", spill_rows}, DropCase{"ScratchPages", write_scratch},
                      DropCase{"SpillRolledBackToASavepoint", spill_then_roll_back_within}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return info.param.name; });

// One kind of call fails while armed; every other call goes through.
class RefusingPageIo final : public io::ForwardingPageIo {
 public:
  using ForwardingPageIo::ForwardingPageIo;
  bool refuse_page_writes = false;
  bool refuse_syncs = false;

  StorageResult<void> write_page(std::uint64_t offset, io::PageSlotView slot) override {
    if (refuse_page_writes) return std::unexpected(StorageError::io("injected fault"));
    return ForwardingPageIo::write_page(offset, slot);
  }
  StorageResult<void> write_batch(std::span<const io::PageWriteRef> items) override {
    if (refuse_page_writes) return std::unexpected(StorageError::io("injected fault"));
    return ForwardingPageIo::write_batch(items);
  }
  StorageResult<void> sync_storage() override {
    if (refuse_syncs) return std::unexpected(StorageError::io("injected fault"));
    return ForwardingPageIo::sync_storage();
  }
};

// A commit that grows the file and then fails: before its slot is written the growth is
// cut back; once the slot may be on the file, the growth stays, since a crash could put
// that slot in force. Either way the committed rows are as before.
TEST(SpillCommitFailureTest, CutsTheGrowthUnlessTheSlotMayBeOnTheFile) {
  for (const bool at_slot_sync : {false, true}) {
    SCOPED_TRACE(at_slot_sync ? "the slot's sync fails" : "the page writes fail");
    auto file = std::make_shared<io::MemoryPageIo>();
    ASSERT_NE(testing::create_on(file), nullptr);
    auto refusing = std::make_shared<RefusingPageIo>(testing::share(file));
    auto manager = testing::open_on(refusing);
    ASSERT_TRUE(manager.has_value()) << manager.error().message();
    {
      auto txn = begin_write(**manager, nullptr);
      ASSERT_TRUE(txn.has_value());
      ASSERT_TRUE(create_table(*txn, "t").has_value());
      for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(table_insert(*txn, "t", key_of(i), value_of(i, 60), false).has_value());
      }
      ASSERT_TRUE(commit(std::move(*txn)).has_value());
    }
    const std::uint64_t length = file->file_len().value();
    auto txn = begin_write(**manager, nullptr);
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(open_table(*txn, "t").has_value());
    for (int i = 10; i < 3000; ++i) {
      ASSERT_TRUE(table_insert(*txn, "t", key_of(i), value_of(i, 1000), false).has_value());
    }
    refusing->refuse_page_writes = !at_slot_sync;
    refusing->refuse_syncs = at_slot_sync;
    ASSERT_FALSE(commit(std::move(*txn)).has_value());
    refusing->refuse_page_writes = refusing->refuse_syncs = false;
    if (at_slot_sync) {
      EXPECT_GT(file->file_len().value(), length);
    } else {
      EXPECT_EQ(file->file_len().value(), length);
    }
    EXPECT_EQ(committed_rows(**manager, "t").size(), 10u);
    manager->reset();
    auto reopened = testing::open_on(file);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    EXPECT_EQ(committed_rows(**reopened, "t").size(), 10u);
  }
}

TEST_F(SpillStateTest, RollbackToASavepointForgetsWhatWasSpilledAfterIt) {
  commit_rows(100);
  WriteTxn txn = begin();
  insert_spilling(txn, 100, 1500);
  auto savepoint = create_savepoint(txn);
  ASSERT_TRUE(savepoint.has_value());
  insert_spilling(txn, 1500, 4000);
  ASSERT_TRUE(rollback_to_savepoint(txn, std::move(*savepoint)).has_value());
  EXPECT_TRUE(get(txn, "t", key_of(1500)).empty());
  EXPECT_EQ(get(txn, "t", key_of(1499)), value_of(1499, 60));
  insert_spilling(txn, 1500, 2000);
  ASSERT_TRUE(commit(std::move(txn)).has_value());
  const auto rows = committed_rows(*manager, "t");
  ASSERT_EQ(rows.size(), 2000u);
  for (int i = 0; i < 2000; i += 97) {
    EXPECT_EQ(rows[static_cast<std::size_t>(i)].second, value_of(i, 60));
  }
}

TEST_F(SpillStateTest, ScratchPagesComeBackAsWrittenAndAreReleased) {
  commit_rows(10);
  WriteTxn txn = begin();
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 20; ++i) {
    auto id = write_scratch_page(txn, pattern(page::OVERFLOW_CAPACITY - i, std::uint8_t(i)));
    ASSERT_TRUE(id.has_value()) << id.error().message();
    ids.push_back(*id);
  }
  for (int i = 0; i < 20; ++i) {
    auto page = read_scratch_page(txn, ids[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(page.has_value()) << page.error().message();
    auto payload = page::overflow_payload(**page);
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(Bytes(payload->begin(), payload->end()),
              pattern(page::OVERFLOW_CAPACITY - i, std::uint8_t(i)));
  }
  // A committed page is no scratch page of this transaction.
  EXPECT_EQ(read_scratch_page(txn, 0).error().kind(), StorageErrorKind::DatabaseCorrupted);
  EXPECT_FALSE(write_scratch_page(txn, Bytes(page::OVERFLOW_CAPACITY + 1)).has_value());
  release_scratch_pages(txn, ids);
  ASSERT_TRUE(commit(std::move(txn)).has_value());
  manager.reset();
  auto reopened = testing::open_on(file);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  EXPECT_EQ(committed_rows(**reopened, "t").size(), 10u);
}

}  // namespace
}  // namespace keldorn::txn
