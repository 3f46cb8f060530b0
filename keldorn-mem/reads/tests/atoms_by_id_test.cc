/*
 * Checks reading atoms by a list of ids against a real engine. The tests store atoms through the
 * fixture, alter some rows directly in the table, and compare what the read answers position by
 * position. AtomsByIdTest runs once for each value of its bool parameter, while
 * SealedAtomsByIdTest opens only the kind of region that has key slots and seals. Together they
 * separate atoms that answer as none from conditions that fail the whole read.
 */
#include "keldorn-mem/reads/atoms_by_id.h"

#include <gtest/gtest.h>

#include "keldorn-mem/engine/tests/ops_fixture.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn/key_erasure_types.h"

namespace keldorn::mem {
namespace {

using testing::BothKindsTest;

// The ids answered, with 0 standing for an id answered with none.
std::vector<std::int64_t> answered(const std::vector<std::optional<ProtectedHit>>& atoms) {
  std::vector<std::int64_t> ids;
  for (const auto& atom : atoms) ids.push_back(atom ? atom->content().id : 0);
  return ids;
}

class AtomsByIdTest : public BothKindsTest {
 protected:
  // Asks for the region as "Notes" where read_error uses the fixture's name; both have to reach
  // the region the atoms were stored in. A failed read is reported here and gives an empty list,
  // so the caller's comparison fails too.
  std::vector<std::int64_t> read_ids(std::vector<std::int64_t> ids) {
    auto atoms = read_atoms_by_id(*engine, "Notes", ids);
    EXPECT_TRUE(atoms.has_value()) << atoms.error().message();
    return atoms ? answered(*atoms) : std::vector<std::int64_t>{};
  }
  // If the read succeeds by mistake, a placeholder error is returned so that the caller's checks
  // on kind or message can still run.
  MemoryError read_error(std::int64_t id) {
    auto atoms = read_atoms_by_id(*engine, name, {&id, 1});
    EXPECT_FALSE(atoms.has_value());
    return atoms ? MemoryError::text("the read succeeded") : atoms.error();
  }
};

TEST_P(AtomsByIdTest, AnswersInRequestOrderWithMissingAndExpiredAtomsAsNone) {
  AtomInput second = testing::test_atom("Ada met Grace", R"({"where":"lab"})", "evidence");
  second.immutable = true;
  auto ids = store({testing::test_atom("first"), std::move(second), testing::test_atom("gone")});
  set_time(ids[2], "expires_at", now_micros());
  // The five answers line up with the five ids asked. 999 does not exist and ids[2] has expired,
  // so both are 0. The second ids[1] is also 0: a repeated id is answered only at its first place.
  EXPECT_EQ(read_ids({ids[1], 999, ids[0], ids[2], ids[1]}),
            (std::vector<std::int64_t>{ids[1], 0, ids[0], 0, 0}));

  auto atoms = read_atoms_by_id(*engine, name, {&ids[1], 1});
  ASSERT_TRUE(atoms.has_value()) << atoms.error().message();
  const RecallHit& atom = atoms->front()->content();
  EXPECT_EQ(atom.kind, "evidence");
  EXPECT_EQ(atom.text, "Ada met Grace");
  EXPECT_EQ(compact_json(atom.payload), R"({"where":"lab"})");
  EXPECT_FLOAT_EQ(atom.importance, 0.5f);
  EXPECT_FLOAT_EQ(atom.confidence, 0.9f);
  EXPECT_TRUE(atom.immutable);
  EXPECT_GT(atom.created_at, 0);
  // The atom was stored with no expiry, and a lookup by id ranks nothing, so both optional fields
  // stay empty.
  EXPECT_FALSE(atom.expires_at.has_value());
  EXPECT_FALSE(atom.relevance.has_value());
}

// Asks for 5001 ids in one call: 5000 stored atoms, one of them expired, plus one unknown id. That
// leaves 4999 answers with a value. The checks at 4097, 4500 and the last place show that answers
// still match their ids far into the list.
TEST_P(AtomsByIdTest, ReadsPastOneChunkOfIds) {
  std::vector<AtomInput> atoms(5000, testing::test_atom("x"));
  auto ids = store(std::move(atoms));
  set_time(ids[4500], "expires_at", now_micros());
  std::vector<std::int64_t> wanted = ids;
  wanted.push_back(99999);
  auto found = read_atoms_by_id(*engine, name, wanted);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  ASSERT_EQ(found->size(), 5001u);
  EXPECT_EQ(
      std::count_if(found->begin(), found->end(), [](const auto& a) { return a.has_value(); }),
      4999);
  EXPECT_EQ((*found)[4097]->content().id, ids[4097]);
  EXPECT_FALSE((*found)[4500].has_value());
  EXPECT_FALSE(found->back().has_value());
}

TEST_P(AtomsByIdTest, AnAtomBeyondTheEngineBudgetIsRefused) {
  auto ids = store({testing::test_atom(std::string(600, 'x')), testing::test_atom("small")});
  // The limit holds until the end of the test. The small atom is read first to show that the limit
  // itself lets reads through, so the refusal of the 600-character text is due to its size.
  ReadLimitScope scope(1000);  // 500 bytes per item
  EXPECT_EQ(read_ids({ids[1]}), (std::vector<std::int64_t>{ids[1]}));
  MemoryError refused = read_error(ids[0]);
  EXPECT_EQ(refused.kind(), MemoryErrorKind::ReadLimitExceeded);
  // Only the start of the message is compared, which leaves the rest free to vary.
  EXPECT_TRUE(refused.message().starts_with("memory read limit exceeded: item is "))
      << refused.message();
}

TEST_P(AtomsByIdTest, FailsBeforeReadingWhenCancelledOrWithoutTheRegion) {
  auto ids = store({testing::test_atom("x")});
  // The flag is already set when the read begins, so the result does not depend on timing.
  auto flag = std::make_shared<buffer::CancelFlag>(1);
  auto cancelled =
      db->with_cancellation_scope(flag, [&] { return read_atoms_by_id(*engine, name, ids); });
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message(), interrupted_error().message());
  // This read runs outside the cancellation scope, so the set flag does not reach it and the
  // unknown region is what makes it fail.
  auto missing = read_atoms_by_id(*engine, "nowhere", ids);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), MemoryErrorKind::RegionNotFound);
}

TEST_P(AtomsByIdTest, AStoredColumnOutOfRangeFailsTheRead) {
  auto ids = store({testing::test_atom("x")});
  // Writes the column directly, past the checks of a normal store. A 2 must not be taken as true:
  // it fails the read.
  set_column(ids[0], "immutable = 2");
  EXPECT_EQ(read_error(ids[0]).message(), "stored boolean must be INTEGER 0 or 1, got Integer(2)");
}

INSTANTIATE_TEST_SUITE_P(Regions, AtomsByIdTest, ::testing::Bool(), testing::region_kind_name);

class SealedAtomsByIdTest : public testing::OpsTest {
 protected:
  void SetUp() override { open_region(true); }
  // Returns the values of one row in the order the columns are named. ASSERT macros cannot be used
  // in a function that returns a value, hence EXPECT and an empty fallback.
  std::vector<sql::Value> stored(std::int64_t id, std::string_view columns) {
    auto found =
        rows(fmt::format("SELECT {} FROM {} WHERE id = {}", columns, region().atoms_table, id));
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? std::vector<sql::Value>{} : found.front();
  }
};

TEST_F(SealedAtomsByIdTest, AnAtomWhoseKeyIsErasedIsNone) {
  auto ids = store({testing::test_atom("kept"), testing::test_atom("erased")});
  auto key = stored(ids[1], "key_slot, key_gen");
  // The key is named by atom id, slot and generation together, the last two taken from the row in
  // the order selected above.
  const TombstoneRequest erase{.atom_id = static_cast<std::uint64_t>(ids[1]),
                               .slot = static_cast<std::uint32_t>(key[0].as_integer()),
                               .generation = static_cast<std::uint64_t>(key[1].as_integer())};
  {
    // The block ends the session lock before the engine starts its own read.
    DatabaseHandle session = engine->lock_session();
    ASSERT_TRUE(db->tombstone_batch(session, {&erase, 1}).has_value());
  }
  auto atoms = read_atoms_by_id(*engine, name, ids);
  ASSERT_TRUE(atoms.has_value()) << atoms.error().message();
  // The row of the erased atom was never deleted from the table; losing the key alone turns its
  // answer into none.
  EXPECT_EQ(answered(*atoms), (std::vector<std::int64_t>{ids[0], 0}));
  EXPECT_EQ((*atoms)[0]->content().text, "kept");
}

// A seal is bound to its atom's id and key: one moved to another row, or bytes that are
// no seal, fail the read rather than answer as a missing atom.
TEST_F(SealedAtomsByIdTest, ASealThatDoesNotOpenFailsTheRead) {
  auto ids = store({testing::test_atom("one"), testing::test_atom("two")});
  const std::uint8_t short_bytes[] = {1, 2, 3};
  const struct {
    const char* name;
    sql::Value sealed;
  } cases[] = {
      {"another atom's seal", stored(ids[1], "sealed")[0]},
      {"too short for a seal", sql::Value::blob(short_bytes)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = connect();
    // Both cases overwrite the same row, and the second replaces what the first wrote. The other
    // atom stays readable throughout, yet the read of both ids fails as a whole.
    const sql::Value params[] = {c.sealed, sql::Value::integer(ids[0])};
    ASSERT_TRUE(
        conn->execute(fmt::format("UPDATE {} SET sealed = $1 WHERE id = $2", region().atoms_table),
                      params)
            .has_value());
    auto atoms = read_atoms_by_id(*engine, name, ids);
    ASSERT_FALSE(atoms.has_value());
    EXPECT_EQ(atoms.error().message(),
              "region content failed authentication (wrong key or erased region)");
  }
}

}  // namespace
}  // namespace keldorn::mem
