/*
 * Exercises the liveness check for atoms, both where it reads the atoms table for a list of ids
 * and where it judges rows the caller has already selected. The first suite runs on plaintext and
 * encrypted regions; the second runs on an encrypted region, breaks one atom's key binding and
 * expects each way of asking to turn that atom down. Tests store atoms first and then change
 * single columns by SQL, so rows used for a judgement have to be selected after the change.
 */
#include "keldorn-mem/engine/atom_liveness.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "keldorn-mem/engine/tests/ops_fixture.h"

namespace keldorn::mem {
namespace {

using testing::BothKindsTest;

class AtomLivenessTest : public BothKindsTest {
 protected:
  AtomLiveness liveness() { return atom_liveness(*engine, region()); }
  // Sorts the answer, so the tests don't depend on the order in which the check returns ids. A
  // failed check is recorded as a test failure and then read as an empty list, so the caller goes
  // on without touching a missing value.
  std::vector<std::int64_t> live_among(std::vector<std::int64_t> ids) {
    auto conn = connect();
    const Region r = region();
    auto live = liveness().live_atoms_among(*conn, r.atoms_table, r.region_id, ids, now_micros());
    EXPECT_TRUE(live.has_value()) << live.error().message();
    std::vector<std::int64_t> sorted = live.value_or(std::vector<std::int64_t>{});
    std::ranges::sort(sorted);
    return sorted;
  }
  // The rows a check reads of atom `id`, as its own SELECT names their columns.
  std::vector<sql::Row> check_rows(std::int64_t id) {
    // The key columns are appended straight after "id", so they bring their own leading comma. For
    // a plaintext region nothing is added and the statement stays "SELECT id".
    std::string text = "SELECT id";
    liveness().append_key_columns(text);
    return rows(fmt::format("{} FROM {} WHERE id = {}", text, region().atoms_table, id));
  }
};

TEST_P(AtomLivenessTest, LiveAtomsAmongLeavesOutExpiredMissingAndForeignAtoms) {
  const auto ids = store(
      {testing::test_atom("kept"), testing::test_atom("expired"), testing::test_atom("also kept")});
  // An expiry of 1 lies long before now_micros(), so this atom is expired while its row is still
  // in the table.
  set_time(ids[1], "expires_at", 1);
  // An atom of another region in the same atoms table is no atom of this one.
  set_column(ids[2], "region_id = region_id + 1000");
  // The first id is asked for twice and 999999 has no row. The helper sorts but removes no
  // duplicates, so the single id expected here also shows that the check returns a repeated id
  // once.
  EXPECT_EQ(live_among({ids[2], ids[0], ids[1], ids[0], 999999}),
            std::vector<std::int64_t>{ids[0]});
  EXPECT_TRUE(live_among({}).empty());
}

TEST_P(AtomLivenessTest, FoundRowsAreLiveWhileTheirBindingHolds) {
  const auto id = store_one("an atom");
  const auto found = check_rows(id);
  ASSERT_EQ(found.size(), 1u);
  // A row is the id followed by the key columns: three values in an encrypted region, one in a
  // plaintext region. That is why the id is cut off with subspan(1) below, which leaves an empty
  // span for plaintext.
  EXPECT_EQ(found.front().size(), 1 + liveness().key_column_count());
  EXPECT_EQ(liveness().key_column_count(), encrypted() ? 2u : 0u);
  auto one = liveness().row_live(id, std::span<const sql::Value>(found.front()).subspan(1));
  ASSERT_TRUE(one.has_value()) << one.error().message();
  EXPECT_TRUE(*one);
  // The 0 is the column where the atom's id stands; the key columns are read from there on.
  auto all = liveness().rows_live(found, 0);
  ASSERT_TRUE(all.has_value()) << all.error().message();
  EXPECT_EQ(*all, std::vector<bool>{true});
}

TEST_P(AtomLivenessTest, ARowOfTwoAtomsIsLiveWhenBothAre) {
  const auto ids = store({testing::test_atom("source"), testing::test_atom("destination")});
  std::string text = "SELECT s.kind";
  liveness().append_checked_atom(text, "s.");
  liveness().append_checked_atom(text, "d.");
  const std::string table = region().atoms_table;
  const auto found = rows(fmt::format("{} FROM {} s JOIN {} d ON d.id = {} WHERE s.id = {}", text,
                                      table, table, ids[1], ids[0]));
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found.front().size(), 1 + 2 * (encrypted() ? 3u : 0u));
  // These are the columns where each atom's id starts. With kind at 0, an encrypted row holds the
  // source at 1 to 3 and the destination at 4 to 6, seven values in all. A plaintext row has only
  // kind, so both positions lie past its end, which holds up only because a plaintext check reads
  // no columns.
  const std::size_t endpoints[] = {1, 4};
  auto live = liveness().rows_live(found, endpoints, nullptr);
  ASSERT_TRUE(live.has_value()) << live.error().message();
  EXPECT_EQ(*live, std::vector<bool>{true});

  // A plaintext check reads nothing, so only a sealed one can be cut short.
  buffer::CancelFlag cancelled{1};
  auto stopped = liveness().rows_live(found, endpoints, &cancelled);
  if (encrypted()) {
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().message(), interrupted_error().message());
  } else {
    ASSERT_TRUE(stopped.has_value()) << stopped.error().message();
    EXPECT_EQ(*stopped, std::vector<bool>{true});
  }
}

INSTANTIATE_TEST_SUITE_P(Regions, AtomLivenessTest, ::testing::Bool(), testing::region_kind_name);

// A sealed row whose key binding no longer holds, though the row is there and unexpired.
struct StaleBinding {
  std::string name;
  // The assignment that makes the first atom's binding stale; `{}` is the second atom's slot.
  std::string assignment;
};

class StaleBindingTest : public testing::OpsTest,
                         public ::testing::WithParamInterface<StaleBinding> {
 protected:
  void SetUp() override { open_region(true); }
};

TEST_P(StaleBindingTest, IsNotLive) {
  const auto ids = store({testing::test_atom("stale"), testing::test_atom("sibling")});
  const Region r = region();
  // The sibling's slot is read before the update and offered to both assignments. An assignment
  // without a placeholder ignores the extra argument, so "key_gen = key_gen + 1" passes through
  // unchanged.
  const auto slot =
      rows(fmt::format("SELECT key_slot FROM {} WHERE id = {}", r.atoms_table, ids[1]))[0][0]
          .as_integer();
  set_column(ids[0], fmt::format(fmt::runtime(GetParam().assignment), slot));
  const AtomLiveness liveness = atom_liveness(*engine, r);
  const auto found = rows(
      fmt::format("SELECT id, key_slot, key_gen FROM {} WHERE id = {}", r.atoms_table, ids[0]));
  ASSERT_EQ(found.size(), 1u);
  // The row is selected after the update, so it carries the altered binding. In the slot case it
  // names a slot that holds the sibling's key, so a slot being live is not enough: it must be this
  // atom's.
  auto one = liveness.row_live(ids[0], std::span<const sql::Value>(found.front()).subspan(1));
  ASSERT_TRUE(one.has_value()) << one.error().message();
  EXPECT_FALSE(*one);
  auto conn = connect();
  auto live = liveness.live_atoms_among(*conn, r.atoms_table, r.region_id, ids, now_micros());
  ASSERT_TRUE(live.has_value()) << live.error().message();
  EXPECT_EQ(*live, std::vector<std::int64_t>{ids[1]});
  // A row naming the stale atom beside a live one, in either place, is not live.
  const auto pairs = rows(fmt::format(
      "SELECT a.id, a.key_slot, a.key_gen, b.id, b.key_slot, b.key_gen FROM {0} a JOIN {0} b ON "
      "b.id <> a.id WHERE a.id IN ({1}, {2}) ORDER BY a.id",
      r.atoms_table, ids[0], ids[1]));
  // Only two atoms exist, so the join gives two rows: the stale atom is first in one and second in
  // the other.
  ASSERT_EQ(pairs.size(), 2u);
  const std::size_t endpoints[] = {0, 3};
  auto both = liveness.rows_live(pairs, endpoints, nullptr);
  ASSERT_TRUE(both.has_value()) << both.error().message();
  EXPECT_EQ(*both, (std::vector<bool>{false, false}));
  // Asking for keys refuses the whole request and names the stale atom, where live_atoms_among
  // above just left it out.
  auto refused = select_live_atom_keys(*engine, *conn, r, name, ids);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), MemoryErrorKind::AtomNotLive);
  EXPECT_EQ(refused.error().message(),
            fmt::format("atom {} is not live in region 'notes'", ids[0]));
}

INSTANTIATE_TEST_SUITE_P(Kinds, StaleBindingTest,
                         ::testing::Values(StaleBinding{"NewerGeneration", "key_gen = key_gen + 1"},
                                           StaleBinding{"SlotOfAnotherAtom", "key_slot = {}"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::mem
