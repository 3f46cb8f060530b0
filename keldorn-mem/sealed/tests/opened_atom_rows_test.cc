/*
 * Checks how a sealed row is opened under a payload filter and under both ways of treating a seal
 * that does not open. Two atoms are stored and read back as raw rows, their keys are looked up,
 * and open_atom_row is then called with different options while the engine budget is watched.
 */
#include "keldorn-mem/sealed/opened_atom_rows.h"

#include <gtest/gtest.h>

#include "keldorn-mem/engine/tests/ops_fixture.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/read_limits/read_limits.h"

namespace keldorn::mem {
namespace {

// Rows of a real encrypted region, read with the shared column list, opened by the one
// reader under each of its choices.
class OpenedAtomRowsTest : public testing::OpsTest {
 protected:
  void SetUp() override { open_region(true); }
  std::vector<sql::Row> sealed_rows() {
    return rows(
        fmt::format("SELECT {} FROM {} ORDER BY id", kSealedAtomColumns, region().atoms_table));
  }
};

TEST_F(OpenedAtomRowsTest, OpensFiltersAndTreatsAnUnopenedSealAsAsked) {
  auto ids = store({testing::test_atom("one", R"({"pick":true})"),
                    testing::test_atom("two", R"({"pick":false})")});
  std::vector<sql::Row> stored = sealed_rows();
  ASSERT_EQ(stored.size(), 2u);
  auto keys =
      read_row_atom_keys(*db, stored, kSealedIdColumn, kSealedKeySlotColumn, kSealedKeyGenColumn);
  ASSERT_TRUE(keys.has_value() && (*keys)[0] && (*keys)[1]);
  // Row 0 with row 1's seal: bound to another atom and key, it cannot open.
  sql::Row moved = stored[0];
  // Only the seal is swapped; the id and key columns remain those of row 0.
  moved[2] = stored[1][2];
  const Region r = region();
  auto pick = read_engine_json(R"({"pick":true})");
  ASSERT_TRUE(pick.has_value());

  ReadLimitScope scope;
  const std::uint64_t before = scope.engine_budget()->remaining();
  // Row 1 holds pick false, so it opens but fails the filter: a success without an atom, not an
  // error.
  auto refused = open_atom_row(r, stored[1], *(*keys)[1], {.payload_filter = &*pick});
  ASSERT_TRUE(refused.has_value()) << refused.error().message();
  EXPECT_FALSE(refused->has_value());
  EXPECT_EQ(scope.engine_budget()->remaining(), before) << "a refused atom is not charged";

  auto opened = open_atom_row(r, stored[0], *(*keys)[0], {.payload_filter = &*pick});
  ASSERT_TRUE(opened.has_value() && opened->has_value());
  const RecallHit& atom = (*opened)->content();
  EXPECT_EQ(atom.id, ids[0]);
  EXPECT_EQ(atom.kind, "fact");
  EXPECT_EQ(atom.text, "one");
  EXPECT_FLOAT_EQ(atom.confidence, 0.9f);
  // The charge is 4 bytes for "fact", 3 for "one" and the estimate for the payload.
  EXPECT_EQ(scope.engine_budget()->remaining(),
            before - (4 + 3 + estimate_json_bytes(atom.payload, before)));

  // With default options a seal that does not open fails the call.
  auto failed = open_atom_row(r, moved, *(*keys)[0]);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(),
            "region content failed authentication (wrong key or erased region)");
  // The same row under LeftOut gives a success without an atom, so a caller can go on to its next
  // row.
  auto left_out = open_atom_row(r, moved, *(*keys)[0], {.unopened = UnopenedSeal::LeftOut});
  ASSERT_TRUE(left_out.has_value()) << left_out.error().message();
  EXPECT_FALSE(left_out->has_value());
}

}  // namespace
}  // namespace keldorn::mem
