// Many point gets of one snapshot sharing their descent: the values and their order
// match one plain get per key on a tree three levels deep (keys in any order, absent
// keys, repeats, overflow values), the visitor can stop or fail the run, and damaged
// pages are refused whichever way the run reaches them. Runs of the same gets on
// several threads at once give what one run gives, leave the snapshot holding the
// same checked pages, charge the same budget, and fail a run as one run fails.
#include "keldorn-txn/read_txn_many.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-txn/read_budget.h"
#include "keldorn-txn/tests/walk_fixture.h"

namespace keldorn::txn {
namespace {

using testing::Bytes;
using testing::walk_key;

constexpr int kRows = 2000;

// Long keys keep branches narrow, so kRows rows make a tree of three levels.
Bytes long_key(int i) {
  Bytes key = walk_key(i);
  key.resize(600, 'x');
  return key;
}

// Every 97th row holds a value too large for a leaf.
Bytes value_of(int i) {
  // Rows 5, 102, 199 and so on get 20000 bytes, more than a whole page. The fill byte is the row
  // number modulo 256, so a value taken from a neighbouring row shows up as a difference.
  return Bytes(i % 97 == 5 ? 20000 : 12, static_cast<std::uint8_t>(i));
}

struct ManyCase {
  std::string name;
  // Row numbers to read; those outside 0..kRows-1 are absent.
  std::vector<int> rows;
};

// The sign of step picks the comparison, and to is left out in both directions: every(1999, -1,
// -5) ends at 4. step must not be 0, as the loop would then not advance.
std::vector<int> every(int from, int to, int step) {
  std::vector<int> out;
  for (int i = from; step > 0 ? i < to : i > to; i += step) out.push_back(i);
  return out;
}

// The numbers run from -3 to 1999, with -3 the only absent row. The seed is fixed so that a
// failing order comes up again on the next run.
std::vector<int> shuffled() {
  std::vector<int> out = every(-3, kRows + 3, 7);
  std::mt19937 random(12345);
  std::shuffle(out.begin(), out.end(), random);
  return out;
}

// The names become parts of test names and so must be unique and free of spaces and punctuation.
// The empty case must succeed without a single visit.
std::vector<ManyCase> many_cases() {
  return {
      {"Ascending", every(0, kRows, 3)},
      {"EveryRowAscending", every(0, kRows, 1)},
      {"Descending", every(kRows - 1, -1, -5)},
      {"Shuffled", shuffled()},
      {"RepeatsAndJumps", {10, 10, 10, 1990, 10, 1990, 1990, 11, 1000, 5, 5, 5}},
      {"AbsentAroundTheEnds", {-2, -1, 0, kRows - 1, kRows, kRows + 1, -1}},
      {"Single", {1234}},
      {"Empty", {}},
  };
}

class ReadTxnManyTest : public testing::WalkTest, public ::testing::WithParamInterface<ManyCase> {
 protected:
  void SetUp() override {
    WalkTest::SetUp();
    auto txn = begin_write(*manager, nullptr);
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(create_table(*txn, "t").has_value());
    for (int i = 0; i < kRows; ++i) {
      ASSERT_TRUE(table_insert(*txn, "t", long_key(i), value_of(i), false));
    }
    // Readers look at the published commit, so the rows are not visible to a ReadTxn opened before
    // this.
    testing::publish(std::move(*txn));
    ReadTxn r(*manager, nullptr);
    // With fewer levels there would be no branch below the root, and reuse of a path part of the
    // way down would go untested.
    ASSERT_GE(r.open_read_table("t")->root_depth, 3u);
  }

  // Absent rows as a key between two present ones or beyond the ends.
  static Bytes key_of_row(int row) {
    // Row -1 is the first 8 bytes of row 0's key and row -2 the first 9; a prefix sorts before the
    // longer key, so both come before row 0, with -1 ahead of -2. Rows 2000 and 2001 are the last
    // key with a byte 1 or 2 appended and sort behind it.
    if (row < 0 || row >= kRows) {
      Bytes key = long_key(row < 0 ? 0 : kRows - 1);
      if (row < 0) key.resize(7 + static_cast<std::size_t>(-row));
      if (row >= 0) key.push_back(static_cast<std::uint8_t>(row - kRows + 1));
      return key;
    }
    return long_key(row);
  }
};

// The reference answers come from plain gets in a snapshot of their own, so no page held by the
// one can help the other.
TEST_P(ReadTxnManyTest, MatchesOneGetPerKey) {
  std::vector<Bytes> keys;
  for (int row : GetParam().rows) keys.push_back(key_of_row(row));
  // The views point into keys, which must not grow or be changed from here on.
  std::vector<std::span<const std::uint8_t>> views(keys.begin(), keys.end());

  std::vector<std::optional<Bytes>> expected;
  {
    ReadTxn plain(*manager, nullptr);
    for (const Bytes& key : keys) {
      auto got = plain.snapshot_get("t", key);
      ASSERT_TRUE(got.has_value()) << got.error().message();
      expected.push_back(*got);
    }
  }

  ReadTxn r(*manager, nullptr);
  std::vector<std::size_t> seen;
  std::vector<std::optional<Bytes>> got;
  auto visited = snapshot_get_many(
      r, "t", views,
      [&](std::size_t index,
          std::optional<std::span<const std::uint8_t>> value) -> VisitorAnswer<bool> {
        seen.push_back(index);
        // The bytes are copied during the call, so the comparison below does not rely on the span
        // outliving the visit.
        got.push_back(value ? std::optional<Bytes>(Bytes(value->begin(), value->end()))
                            : std::nullopt);
        return true;
      });
  ASSERT_TRUE(visited.has_value());
  // The visitor must see indexes 0, 1, 2 and so on, once each, also when the keys are unsorted or
  // repeated: results come in the caller's order.
  std::vector<std::size_t> in_order(keys.size());
  for (std::size_t i = 0; i < in_order.size(); ++i) in_order[i] = i;
  EXPECT_EQ(seen, in_order);
  EXPECT_EQ(got, expected);
}

// The leaf found ahead through the branches, along one path as a run keeps it, is the
// one a descent from the root names, and holds every present key.
TEST_P(ReadTxnManyTest, LeafPageOfNamesTheLeafThatHoldsTheKey) {
  ReadTxn r(*manager, nullptr);
  auto entry = r.open_read_table("t");
  ASSERT_TRUE(entry.has_value());
  // This path is carried from key to key, while a fresh one is made for each comparison. If a jump
  // such as row 10 to row 1990 and back left a stale level in it, the two would name different
  // leaves.
  DescentPath shared;
  for (int row : GetParam().rows) {
    SCOPED_TRACE(row);
    const Bytes key = key_of_row(row);
    const std::optional<std::uint32_t> leaf = r.leaf_page_of(*entry, shared, key);
    ASSERT_TRUE(leaf.has_value());
    DescentPath fresh;
    EXPECT_EQ(r.leaf_page_of(*entry, fresh, key), leaf);
    auto body = r.read_txn_page(*leaf);
    ASSERT_TRUE(body.has_value());
    ASSERT_EQ(page::page_type(**body), static_cast<std::uint16_t>(page::PageType::Leaf));
    auto found = page::leaf_search(**body, key);
    ASSERT_TRUE(found.has_value());
    // An absent key still gets a leaf, the one where it would be inserted; only the search inside
    // that leaf says that it is missing.
    EXPECT_EQ(found->found, row >= 0 && row < kRows);
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, ReadTxnManyTest, ::testing::ValuesIn(many_cases()),
                         [](const ::testing::TestParamInfo<ManyCase>& info) {
                           return info.param.name;
                         });

// The keys cut into `runs` contiguous ranges, each read on its own thread; per key its
// value (or none), and per run its result.
struct RunsOutcome {
  // An empty entry in values means either an absent key or one its run did not reach; results has
  // to be read to tell them apart.
  std::vector<std::optional<Bytes>> values;
  std::vector<VisitResult<void>> results;
};

RunsOutcome get_on_threads(SnapshotGetRuns& runs,
                           std::span<const std::span<const std::uint8_t>> keys) {
  RunsOutcome out;
  // Both vectors get their full size before the threads start. Each thread then writes only its
  // own elements, which needs no lock, whereas growing a vector would move the others' elements.
  out.values.resize(keys.size());
  out.results.resize(runs.run_count());
  // Rounded up so that no key is left over: 7 keys in 4 runs give ranges of 2, 2, 2 and 1. With a
  // single key the first run takes it and the rest are empty, because begin and end are clamped to
  // the number of keys.
  const std::size_t per_run = (keys.size() + runs.run_count() - 1) / runs.run_count();
  std::vector<std::thread> threads;
  for (std::size_t run = 0; run < runs.run_count(); ++run) {
    // run is captured by value because the loop changes it while threads start. The rest is
    // captured by reference, which holds because the threads are joined before this function
    // returns.
    threads.emplace_back([&, run] {
      const std::size_t begin = std::min(keys.size(), run * per_run);
      out.results[run] = runs.get_run(
          run, keys, begin, std::min(keys.size(), begin + per_run),
          [&](std::size_t index,
              std::optional<std::span<const std::uint8_t>> value) -> VisitorAnswer<bool> {
            if (value) out.values[index] = Bytes(value->begin(), value->end());
            return true;
          });
    });
  }
  for (std::thread& thread : threads) thread.join();
  return out;
}

constexpr std::size_t kRunsOfGets = 4;

class SnapshotGetRunsTest : public ReadTxnManyTest {};

TEST_P(SnapshotGetRunsTest, RunsOnSeveralThreadsMatchOneRun) {
  std::vector<int> rows = GetParam().rows;
  // The ranges given to the runs are contiguous, so sorting the rows gives each run a neighbouring
  // stretch of the tree. Repeats stay in and may fall on both sides of a cut.
  std::sort(rows.begin(), rows.end());
  std::vector<Bytes> keys;
  for (int row : rows) keys.push_back(key_of_row(row));
  const std::vector<std::span<const std::uint8_t>> views(keys.begin(), keys.end());

  constexpr std::uint64_t kBudget = 1 << 30;
  // Both budgets start equal and far above what is read, so no charge is refused and the balances
  // can be compared as a record of what was charged.
  auto serial_budget = new_read_budget(kBudget, kBudget);
  ReadTxn serial(*manager, nullptr);
  serial.set_read_budget(serial_budget);
  // Filled by index, like the values of the threaded runs, so an absent key is an empty entry on
  // both sides.
  std::vector<std::optional<Bytes>> expected(keys.size());
  ASSERT_TRUE(snapshot_get_many(
                  serial, "t", views,
                  [&](std::size_t index,
                      std::optional<std::span<const std::uint8_t>> value) -> VisitorAnswer<bool> {
                    if (value) expected[index] = Bytes(value->begin(), value->end());
                    return true;
                  })
                  .has_value());

  auto budget = new_read_budget(kBudget, kBudget);
  ReadTxn r(*manager, nullptr);
  r.set_read_budget(budget);
  auto runs = SnapshotGetRuns::open(r, "t", kRunsOfGets);
  ASSERT_TRUE(runs.has_value()) << runs.error().message();
  ASSERT_EQ(runs->run_count(), kRunsOfGets);
  const RunsOutcome got = get_on_threads(*runs, views);
  // The workers are joined by now; the runs are ended before the pages held by r itself are
  // examined.
  runs->end();
  for (const VisitResult<void>& result : got.results) EXPECT_TRUE(result.has_value());
  EXPECT_EQ(got.values, expected);
  EXPECT_EQ(budget->remaining(), serial_budget->remaining());
  // The snapshot holds, checked, every page the one run held.
  EXPECT_EQ(r.pages().size(), serial.pages().size());
  for (const Bytes& key : keys) {
    DescentPath path;
    const auto leaf = serial.leaf_page_of(*serial.open_read_table("t"), path, key);
    ASSERT_TRUE(leaf.has_value());
    // Only leaves the serial run holds are required of the other snapshot; one that is not held
    // there proves nothing.
    if (!serial.pages().contains(*leaf)) continue;
    const SnapshotPageMap::Entry* held = r.pages().find(*leaf);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->placed, serial.pages().find(*leaf)->placed);
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, SnapshotGetRunsTest, ::testing::ValuesIn(many_cases()),
                         [](const ::testing::TestParamInfo<ManyCase>& info) {
                           return info.param.name;
                         });

class SnapshotGetRunsFailureTest : public testing::WalkTest {};

// A damaged leaf fails the runs that reach it and only those; a set flag, a value
// over the budget's limit and an unknown table fail as one run fails, and a budget
// that holds every value exactly is spent to its end.
TEST_F(SnapshotGetRunsFailureTest, RunsFailAsOneRunFails) {
  // 400 keys over 4 runs are 100 keys a run, and 400 values of 100 bytes are 40000 bytes, the
  // exact amount of the last case.
  constexpr int kKeys = 400;
  constexpr std::size_t kValueSize = 100;
  commit_table("t", kKeys, kValueSize);
  const std::vector<std::uint32_t> leaves = children_of(root_of("t"));
  ASSERT_GE(leaves.size(), 3u);
  const page::PageBody damaged_leaf = body_of(leaves[1]);
  // The leaf's first key tells where its rows start in keys. It is read from a copy of the body
  // taken before the cache is changed.
  auto first_cell = page::leaf_read_cell(damaged_leaf, 0);
  ASSERT_TRUE(first_cell.has_value());
  std::vector<Bytes> keys;
  for (int i = 0; i < kKeys; ++i) keys.push_back(walk_key(i));
  const std::vector<std::span<const std::uint8_t>> views(keys.begin(), keys.end());
  const std::size_t damaged_index = static_cast<std::size_t>(
      std::find(keys.begin(), keys.end(), Bytes(first_cell->key.begin(), first_cell->key.end())) -
      keys.begin());
  // The rows were inserted in key order without gaps, so a leaf covers consecutive indexes and its
  // cell count gives the last one.
  const std::size_t damaged_last = damaged_index + page::cell_count(damaged_leaf) - 1;
  // Must match the split in get_on_threads: (400 + 3) / 4 is 100 there as well. Otherwise the
  // wrong runs would be expected to fail.
  const std::size_t per_run = kKeys / kRunsOfGets;
  using K = StorageErrorKind;
  // A case fails either at open, through open_error, or inside the runs, through every_run; damage
  // adds its own error to the runs it touches. left is compared only when there is a budget.
  struct Case {
    const char* name;
    bool damaged;
    bool cancelled;
    std::uint64_t item_limit;  // 0: no budget
    std::uint64_t remaining;
    std::optional<K> open_error;
    std::optional<K> every_run;  // the error of every run but a damaged one's
    std::uint64_t left;          // what the budget keeps
  };
  // A limit of 99 refuses each value of 100 bytes, so the budget of 1 << 20 stays whole. A set
  // flag already fails the open, so no run is started for it.
  const std::vector<Case> cases{
      {"DamagedLeaf", true, false, 0, 0, std::nullopt, std::nullopt, 0},
      {"Cancelled", false, true, 0, 0, K::Interrupted, std::nullopt, 0},
      {"ValueOverTheItemLimit", false, false, kValueSize - 1, 1 << 20, std::nullopt,
       K::ReadBudgetExceeded, 1 << 20},
      {"BudgetExactlyEnough", false, false, kValueSize, kKeys * kValueSize, std::nullopt,
       std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cache now answers for this leaf with its neighbour's body, whose header carries another
    // page id.
    if (c.damaged) cache_as(leaves[1], body_of(leaves[2]));
    auto flag = std::make_shared<buffer::CancelFlag>(c.cancelled ? 1 : 0);
    ReadTxn r(*manager, flag);
    ReadBudgetHandle budget;
    if (c.item_limit != 0) budget = new_read_budget(c.item_limit, c.remaining);
    r.set_read_budget(budget);
    auto runs = SnapshotGetRuns::open(r, "t", kRunsOfGets);
    // The continue skips the restore at the end of the loop, so a case must not combine damaged
    // with open_error.
    if (c.open_error) {
      ASSERT_FALSE(runs.has_value());
      EXPECT_EQ(runs.error().kind(), *c.open_error);
      continue;
    }
    ASSERT_TRUE(runs.has_value());
    const RunsOutcome got = get_on_threads(*runs, views);
    ASSERT_EQ(got.results.size(), kRunsOfGets);
    for (std::size_t run = 0; run < got.results.size(); ++run) {
      SCOPED_TRACE(run);
      std::optional<K> error = c.every_run;
      // The runs whose keys lie on the damaged leaf.
      if (c.damaged && damaged_index / per_run <= run && run <= damaged_last / per_run) {
        error = K::DatabaseCorrupted;
      }
      if (!error) {
        // A run that does not touch the damaged leaf must finish although another run of the same
        // snapshot has failed.
        EXPECT_TRUE(got.results[run].has_value());
        continue;
      }
      ASSERT_FALSE(got.results[run].has_value());
      EXPECT_EQ(got.results[run].error().storage().kind(), *error);
    }
    if (budget) {
      EXPECT_EQ(budget->remaining(), c.left);
    }
    // Puts the right body back, or the cases that follow would fail on the damage too.
    if (c.damaged) cache_as(leaves[1], damaged_leaf);
  }
  ReadTxn r(*manager, nullptr);
  // The table is looked up at open, so an unknown name is refused before there are any runs.
  auto unknown = SnapshotGetRuns::open(r, "nope", kRunsOfGets);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), StorageErrorKind::TableNotFound);
}

class ReadTxnManyRunTest : public testing::WalkTest {};

// Stopping and failing both end the run at the second visit and differ in the result: false is a
// normal end and gives success, while VisitorFailed comes back as an error marked as the visitor's
// own.
TEST_F(ReadTxnManyRunTest, VisitorEndsOrFailsTheRunAndTheFlagStopsIt) {
  commit_table("t", 50, 10);
  const std::vector<Bytes> keys{walk_key(1), walk_key(2), walk_key(3)};
  const std::vector<std::span<const std::uint8_t>> views(keys.begin(), keys.end());
  struct Case {
    const char* name;
    std::optional<VisitorAnswer<bool>> answer_at_second;  // none: go on
    bool cancelled;
    std::size_t visits;
    std::optional<StorageErrorKind> error;  // none: success or visitor failure
    bool visitor_failure;
  };
  // The cancelled case expects no visits at all, so the flag has to be looked at before the first
  // key is delivered.
  const std::vector<Case> cases{
      {"AllKeys", std::nullopt, false, 3, std::nullopt, false},
      {"StopsAtFalse", VisitorAnswer<bool>(false), false, 2, std::nullopt, false},
      {"VisitorFails", std::unexpected(VisitorFailed{}), false, 2, std::nullopt, true},
      {"Cancelled", std::nullopt, true, 0, StorageErrorKind::Interrupted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto flag = std::make_shared<buffer::CancelFlag>(c.cancelled ? 1 : 0);
    ReadTxn r(*manager, flag);
    std::size_t visits = 0;
    auto visited = snapshot_get_many(
        r, "t", views,
        [&](std::size_t,
            std::optional<std::span<const std::uint8_t>> value) -> VisitorAnswer<bool> {
          EXPECT_TRUE(value.has_value());
          if (++visits == 2 && c.answer_at_second) return *c.answer_at_second;
          return true;
        });
    EXPECT_EQ(visits, c.visits);
    if (!c.error && !c.visitor_failure) {
      EXPECT_TRUE(visited.has_value());
      continue;
    }
    ASSERT_FALSE(visited.has_value());
    EXPECT_EQ(visited.error().is_visitor_failure(), c.visitor_failure);
    // The storage error is asked for only where one is expected; a visitor failure is a different
    // kind of error.
    if (c.error) {
      EXPECT_EQ(visited.error().storage().kind(), *c.error);
    }
  }
}

// A tree that is one leaf has no branch to find it through.
TEST_F(ReadTxnManyRunTest, LeafPageOfARootLeafIsNone) {
  // Five short rows fit in one page, so the root is itself the leaf. The answer is then empty
  // rather than the root's id.
  commit_table("t", 5, 10);
  ReadTxn r(*manager, nullptr);
  auto entry = r.open_read_table("t");
  ASSERT_TRUE(entry.has_value());
  DescentPath path;
  EXPECT_EQ(r.leaf_page_of(*entry, path, walk_key(2)), std::nullopt);
}

TEST_F(ReadTxnManyRunTest, UnknownTableIsRefused) {
  commit_table("t", 5, 10);
  const Bytes key = walk_key(1);
  const std::vector<std::span<const std::uint8_t>> views{key};
  ReadTxn r(*manager, nullptr);
  auto visited = snapshot_get_many(
      r, "nope", views,
      [](std::size_t, std::optional<std::span<const std::uint8_t>>) -> VisitorAnswer<bool> {
        return true;
      });
  ASSERT_FALSE(visited.has_value());
  EXPECT_EQ(visited.error().storage().kind(), StorageErrorKind::TableNotFound);
}

// A leaf cached under its neighbour's id: the run that comes to it from the leaf
// before refuses it as the plain get does.
TEST_F(ReadTxnManyRunTest, PageUnderAnotherIdIsRefusedOnTheSharedPath) {
  commit_table("t", 400, 100);
  const std::vector<std::uint32_t> leaves = children_of(root_of("t"));
  ASSERT_GE(leaves.size(), 3u);
  // The key is returned as a copy because the body it was read from is gone when the lambda
  // returns.
  auto first_key_of = [&](std::uint32_t leaf) {
    const page::PageBody body = body_of(leaf);
    auto cell = page::leaf_read_cell(body, 0);
    EXPECT_TRUE(cell.has_value());
    return Bytes(cell->key.begin(), cell->key.end());
  };
  const Bytes before = first_key_of(leaves[0]);
  // Both keys have to be read before the cache is changed; afterwards the second lookup could see
  // the neighbour's cells.
  const Bytes damaged = first_key_of(leaves[1]);
  cache_as(leaves[1], body_of(leaves[2]));

  {
    ReadTxn plain(*manager, nullptr);
    auto got = plain.snapshot_get("t", damaged);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), StorageErrorKind::DatabaseCorrupted);
  }
  // The order matters: the healthy key comes first, so the run already holds a path when it moves
  // on to the damaged leaf beside it.
  const std::vector<std::span<const std::uint8_t>> views{before, damaged};
  ReadTxn r(*manager, nullptr);
  std::size_t visits = 0;
  auto visited = snapshot_get_many(
      r, "t", views,
      [&](std::size_t, std::optional<std::span<const std::uint8_t>>) -> VisitorAnswer<bool> {
        ++visits;
        return true;
      });
  // The first key is delivered, and the second is refused before its visitor call, so nothing from
  // the wrong page gets out.
  EXPECT_EQ(visits, 1u);
  ASSERT_FALSE(visited.has_value());
  EXPECT_EQ(visited.error().storage().kind(), StorageErrorKind::DatabaseCorrupted);
}

// Runs answer as one get a key does for keys around every separator of a deep tree of
// keys of many lengths, in every order and with repeats, and charge the same reads.
TEST_F(ReadTxnManyRunTest, RunsAnswerAsSerialGetsAroundEverySeparator) {
  auto txn = begin_write(*manager, nullptr);
  ASSERT_TRUE(txn.has_value());
  ASSERT_TRUE(create_table(*txn, "t").has_value());
  std::mt19937 random(5);
  std::vector<Bytes> present;
  // Numbering by threes leaves gaps, and up to 299 extra bytes vary the key lengths, so leaves and
  // branches hold uneven numbers of cells.
  for (int i = 0; i < 3000; ++i) {
    Bytes key = testing::walk_key(i * 3);
    key.resize(key.size() + random() % 300, static_cast<std::uint8_t>('a' + random() % 3));
    // Rows 7, 68, 129 and so on get 9000 bytes, more than a page holds, so those values are read
    // through overflow pages.
    const std::size_t value_size = i % 61 == 7 ? 9000 : 5 + random() % 40;  // some overflow
    ASSERT_TRUE(table_insert(*txn, "t", key, Bytes(value_size, std::uint8_t(i)), false));
    present.push_back(key);
  }
  testing::publish(std::move(*txn));
  // Each separator, and keys just below it, just above it and one byte shorter.
  std::vector<Bytes> keys;
  // Walks down from the root with a stack and gathers separators. Leaves are popped and skipped,
  // so the loop ends once the branches are used up.
  std::vector<std::uint32_t> frontier{root_of("t")};
  while (!frontier.empty()) {
    const std::uint32_t id = frontier.back();
    frontier.pop_back();
    const page::PageBody body = body_of(id);
    if (page::page_type(body) != static_cast<std::uint16_t>(page::PageType::Branch)) continue;
    for (std::size_t i = 0; i < page::cell_count(body); ++i) {
      auto cell = page::branch_cell_at(body, i);
      ASSERT_TRUE(cell.has_value());
      const Bytes separator(cell->key.begin(), cell->key.end());
      keys.push_back(separator);
      if (!separator.empty()) {
        Bytes below = separator;
        below.back()--;
        keys.push_back(below);
        keys.emplace_back(separator.begin(), separator.end() - 1);
      }
      Bytes above = separator;
      // Appending a zero byte gives the very next key in byte order. A descent that treats a key
      // equal to a separator wrongly differs here or at the separator itself.
      above.push_back(0);
      keys.push_back(above);
    }
    for (std::uint32_t child : children_of(id)) frontier.push_back(child);
  }
  ASSERT_GT(keys.size(), 20u);
  // The stored keys are asked for too, each followed by a slightly longer one, so hits and near
  // misses alternate.
  for (const Bytes& key : present) {
    keys.push_back(key);
    Bytes above = key;
    above.push_back(0xff);
    keys.push_back(above);
  }
  // The empty key sorts before every other and must find its way down the left edge of the tree.
  keys.push_back(Bytes{});
  keys.push_back(Bytes(700, 0xff));
  {
    ReadTxn probe(*manager, nullptr);
    ASSERT_GE(probe.open_read_table("t")->root_depth, 3u);
  }
  enum class Order { Ascending, Descending, Shuffled, EachTwice };
  for (Order order : {Order::Ascending, Order::Descending, Order::Shuffled, Order::EachTwice}) {
    SCOPED_TRACE(static_cast<int>(order));
    std::vector<Bytes> ordered = keys;
    if (order == Order::Descending) {
      // Sorting through reverse iterators puts the largest key first.
      std::sort(ordered.rbegin(), ordered.rend());
    } else if (order == Order::Shuffled) {
      std::shuffle(ordered.begin(), ordered.end(), random);
    } else {
      // EachTwice is sorted here as well and doubled below, so equal keys stand next to each other
      // and a cut between runs can separate a pair.
      std::sort(ordered.begin(), ordered.end());
    }
    if (order == Order::EachTwice) {
      std::vector<Bytes> twice;
      for (const Bytes& key : ordered) twice.insert(twice.end(), {key, key});
      ordered = std::move(twice);
    }
    // Made only after the order is final, since the views point into ordered and the doubling
    // replaces its contents.
    const std::vector<std::span<const std::uint8_t>> views(ordered.begin(), ordered.end());
    constexpr std::uint64_t kBudget = std::uint64_t{1} << 40;
    auto serial_budget = new_read_budget(kBudget, kBudget);
    std::vector<std::optional<Bytes>> expected;
    {
      ReadTxn serial(*manager, nullptr);
      serial.set_read_budget(serial_budget);
      // A repeated key is read and charged again by these gets. As the balances must match, a run
      // may not leave out the charge for a repeat.
      for (const Bytes& key : ordered) {
        auto got = serial.snapshot_get("t", key);
        ASSERT_TRUE(got.has_value()) << got.error().message();
        expected.push_back(*got);
      }
    }
    // One run covers the shared descent without a cut; 3 and 7 move the cuts to different keys, so
    // runs begin at different places in the tree.
    for (std::size_t run_count : {std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
      auto budget = new_read_budget(kBudget, kBudget);
      ReadTxn r(*manager, nullptr);
      r.set_read_budget(budget);
      auto runs = SnapshotGetRuns::open(r, "t", run_count);
      ASSERT_TRUE(runs.has_value());
      std::vector<std::optional<Bytes>> got(ordered.size());
      const std::size_t per_run = (ordered.size() + run_count - 1) / run_count;
      // The results are collected here and checked on the main thread after the joins, because a
      // fatal assertion inside a worker would only leave that worker's lambda.
      std::vector<VisitResult<void>> results(run_count);
      std::vector<std::thread> threads;
      for (std::size_t run = 0; run < run_count; ++run) {
        threads.emplace_back([&, run] {
          const std::size_t begin = std::min(ordered.size(), run * per_run);
          const std::size_t end = std::min(ordered.size(), begin + per_run);
          results[run] = runs->get_run(
              run, views, begin, end,
              [&](std::size_t i,
                  std::optional<std::span<const std::uint8_t>> value) -> VisitorAnswer<bool> {
                if (value) got[i] = Bytes(value->begin(), value->end());
                return true;
              });
        });
      }
      for (auto& thread : threads) thread.join();
      // Called only after the joins, when no thread is inside get_run any more.
      runs->end();
      for (auto& result : results) {
        ASSERT_TRUE(result.has_value()) << result.error().storage().message();
      }
      EXPECT_EQ(got, expected) << run_count << " runs";
      EXPECT_EQ(budget->remaining(), serial_budget->remaining()) << run_count << " runs";
    }
  }
}

// A root whose first child is the root itself: a run's get of a key under that child
// refuses it with the text one get of the key gives.
TEST_F(ReadTxnManyRunTest, ARootNamingItselfFailsARunAsItFailsOneGet) {
  commit_table("t", 400, 100);
  const std::uint32_t root = root_of("t");
  const std::vector<std::uint32_t> leaves = children_of(root);
  {
    // Built as a valid page in its other parts: it has the root's own id and the current commit's
    // txn. Its one cell sends keys below walk_key(1) back to the root, while the right child is a
    // real leaf.
    page::PageBody body = page::new_page(root, 1, manager->commit->txn_id);
    auto cell = page::encode_branch_cell(root, testing::walk_key(1));
    ASSERT_TRUE(cell.has_value());
    ASSERT_TRUE(page::append_cell(body, *cell));
    page::set_right_child(body, leaves.back());
    cache_as(root, body);
  }
  // walk_key(0) lies under the cell that names the root, so the descent comes back to the page it
  // started from and has to be refused instead of going round.
  const Bytes key = testing::walk_key(0);
  const std::vector<std::span<const std::uint8_t>> views{key};
  auto accept = [](std::size_t,
                   std::optional<std::span<const std::uint8_t>>) -> VisitorAnswer<bool> {
    return true;
  };
  std::string serial_message;
  {
    ReadTxn r(*manager, nullptr);
    auto got = r.snapshot_get("t", key);
    ASSERT_FALSE(got.has_value());
    // The whole text is kept, not just the kind, so the page and the reason named must agree in
    // all three ways of reading.
    serial_message = got.error().message();
  }
  {
    // Each way of reading gets a snapshot of its own, so none can profit from pages or a path left
    // by the one before.
    ReadTxn r(*manager, nullptr);
    auto many = snapshot_get_many(r, "t", views, accept);
    ASSERT_FALSE(many.has_value());
    EXPECT_EQ(many.error().storage().message(), serial_message);
  }
  {
    ReadTxn r(*manager, nullptr);
    auto runs = SnapshotGetRuns::open(r, "t", 1);
    // The open itself succeeds on this tree; the fault comes out only when a key is looked up.
    ASSERT_TRUE(runs.has_value());
    auto got = runs->get_run(0, views, 0, 1, accept);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().storage().message(), serial_message);
  }
}

}  // namespace
}  // namespace keldorn::txn
