/*
 * Tests forget from the request to what remains in the tables and, on encrypted regions, in the
 * key slots. A forget deletes the atoms' rows together with the edges and idempotency records that
 * refer to them, and turns their key slots into tombstones. Its report lists rows deleted, slots
 * erased and immutable atoms skipped. The first suite runs on both kinds of region; the second
 * needs keys and covers pinned atoms, a leftover segment, a repeat after the keys went, and
 * cancellation.
 */
#include "keldorn-mem/writes/forget.h"

#include <gtest/gtest.h>

#include "keldorn-mem/engine/tests/ops_fixture.h"
#include "keldorn-mem/sealed/sealed_segment_names.h"

namespace keldorn::mem {
namespace {

using testing::BothKindsTest;
using testing::OpsTest;

// The Bool parameter picks an encrypted or a plaintext region; erased slots are expected only for
// the encrypted one.
class ForgetTest : public BothKindsTest {};

TEST_P(ForgetTest, ReceiptFieldsAndDependentsGo) {
  auto ids = store({testing::test_atom("a"), testing::test_atom("b"), testing::test_atom("c")});
  // The first atom gets one outgoing and one incoming edge, since both directions must go with it.
  // The 'refines' edge joins the other two atoms and must stay.
  exec(fmt::format("INSERT INTO memory_edges (src_id, dst_id, kind) VALUES ({}, {}, 'causes')",
                   ids[0], ids[1]));
  exec(fmt::format("INSERT INTO memory_edges (src_id, dst_id, kind) VALUES ({}, {}, 'causes')",
                   ids[2], ids[0]));
  exec(fmt::format("INSERT INTO memory_edges (src_id, dst_id, kind) VALUES ({}, {}, 'refines')",
                   ids[1], ids[2]));
  exec(
      fmt::format("INSERT INTO memory_idempotency (region_id, kind, key_mac, request_mac, "
                  "atom_id) VALUES ({}, 'fact', 'k', 'r', {})",
                  region().region_id, ids[0]));
  // No atom has id 999. It is passed over without an error, and rows_deleted counts 1 for the two
  // ids requested.
  const std::int64_t forgotten[] = {ids[0], 999};
  auto report = forget(*engine, "NOTES", forgotten, false, nullptr);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->encrypted, encrypted());
  EXPECT_EQ(report->rows_deleted, 1u);
  EXPECT_TRUE(report->immutable_skipped.empty());
  if (encrypted()) {
    ASSERT_EQ(report->erased_slots.size(), 1u);
    const ErasedSlot& erased = report->erased_slots.front();
    EXPECT_EQ(erased.atom_id, ids[0]);
    // The tombstone takes a higher generation than the live key had, so a reference with the old
    // generation no longer matches the slot.
    EXPECT_GT(erased.new_generation, erased.old_generation);
    // Reads the slot itself, so the receipt is checked against the stored record and not just
    // against its own fields.
    auto record = db->read_atom_record(erased.slot);
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->is_tombstone());
    EXPECT_EQ(record->generation, erased.new_generation);
  } else {
    EXPECT_TRUE(report->erased_slots.empty());
  }
  EXPECT_EQ(stored_ids(), (std::vector<std::int64_t>{ids[1], ids[2]}));
  EXPECT_EQ(row_texts("SELECT kind FROM memory_edges"),
            (std::vector<std::string>{"Text('refines')"}));
  EXPECT_TRUE(rows("SELECT atom_id FROM memory_idempotency").empty());
}

TEST_P(ForgetTest, ImmutableAtomsAreSkippedUnlessForced) {
  auto ids = store({testing::test_atom("a"), testing::test_atom("b"), testing::test_atom("c")});
  set_column(ids[2], "immutable = 1");
  set_column(ids[0], "immutable = 1");
  // Requested in descending order, while the skipped ids are expected in ascending order.
  const std::int64_t requested[] = {ids[2], ids[0]};
  auto skipped = forget(*engine, name, requested, false, nullptr);
  ASSERT_TRUE(skipped.has_value()) << skipped.error().message();
  EXPECT_EQ(skipped->rows_deleted, 0u);
  EXPECT_TRUE(skipped->erased_slots.empty());
  EXPECT_EQ(skipped->immutable_skipped, (std::vector<std::int64_t>{ids[0], ids[2]}));
  EXPECT_EQ(stored_ids().size(), 3u);
  // The same request with force deletes both atoms, so a skipped atom stays available to a later
  // forced call.
  auto forced = forget(*engine, name, requested, true, nullptr);
  ASSERT_TRUE(forced.has_value()) << forced.error().message();
  EXPECT_EQ(forced->rows_deleted, 2u);
  EXPECT_TRUE(forced->immutable_skipped.empty());
  EXPECT_EQ(forced->erased_slots.size(), encrypted() ? 2u : 0u);
  EXPECT_EQ(stored_ids(), (std::vector<std::int64_t>{ids[1]}));
}

TEST_P(ForgetTest, OtherRegionsAtomsAreUntouched) {
  auto mine = store_one("mine");
  // The second region is of the same kind as the first, so the encrypted case checks that the
  // other region's key slot is left alone too.
  ASSERT_TRUE((encrypted() ? open_encrypted_region(*engine, "other", embedder)
                           : open_plaintext_region(*engine, "other", embedder))
                  .has_value());
  // The store helper writes to the region called `name`, so it is switched for one atom and then
  // set back before the forget.
  name = "other";
  auto theirs = store_one("theirs");
  name = "notes";
  const std::int64_t requested[] = {theirs};
  auto report = forget(*engine, name, requested, false, nullptr);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  // An id from another region counts as no match: the call succeeds with zero rows instead of
  // failing.
  EXPECT_EQ(report->rows_deleted, 0u);
  EXPECT_TRUE(report->erased_slots.empty());
  EXPECT_EQ(stored_ids(), (std::vector<std::int64_t>{mine, theirs}));
}

INSTANTIATE_TEST_SUITE_P(Regions, ForgetTest, ::testing::Bool(), testing::region_kind_name);

// Not parameterised: these tests depend on key slots, so the region is opened encrypted.
class EncryptedForgetTest : public OpsTest {
 protected:
  void SetUp() override { open_region(true); }
};

TEST_F(EncryptedForgetTest, PinnedAtomFailsTheCallAndChangesNothing) {
  auto ids = store({testing::test_atom("a"), testing::test_atom("b")});
  const std::uint64_t pinned[] = {static_cast<std::uint64_t>(ids[1])};
  // The pins must stay in a variable that lives past the forget; a dropped result would release
  // them before the call.
  auto pins = db->pin_in_use_many(pinned);
  auto report = forget(*engine, name, ids, false, nullptr);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message(),
            fmt::format("memory atom {} is in use by an external callback", ids[1]));
  // Only the second atom is pinned, yet the first must survive too: the call deletes all of the
  // requested atoms or none.
  EXPECT_EQ(stored_ids(), ids);
}

TEST_F(EncryptedForgetTest, SegmentGoesEvenWhenNoRowMatches) {
  store_one("a");
  const Region r = region();
  DatabaseHandle session(db);
  const std::uint64_t segment_id = 777;
  std::uint32_t slot = 0;
  std::uint64_t generation = 0;
  {
    // Plants a live key slot for a segment. The block releases the store's lock before the forget,
    // which has to write a tombstone to the same store.
    auto lock = db->key_slot_stores().lock_atom_store();
    auto store = lock.store(true);
    ASSERT_TRUE(store.has_value());
    slot = *(*store)->allocate_atom_slot();
    generation = *(*store)->write_live(slot, segment_id, WrappedSlotKey{});
  }
  // These three rows record the segment's slot, generation and id for the region, which is how the
  // forget can find the planted key.
  for (auto [field, value] : {std::pair{kSegmentSlotField, std::int64_t{slot}},
                              std::pair{kSegmentGenerationField, std::int64_t(generation)},
                              std::pair{kSegmentIdField, std::int64_t(segment_id)}}) {
    auto conn = connect();
    const sql::Value params[] = {sql::Value::text(annseg_meta_key(r.region_id, field)),
                                 sql::Value::integer(value)};
    ASSERT_TRUE(conn->execute("INSERT INTO memory_meta (key, value) VALUES ($1, $2)", params));
  }
  // No atom has this id, so the segment has to go because a forget ran, not because a row was
  // deleted.
  const std::int64_t missing[] = {4242};
  auto report = forget(*engine, name, missing, false, nullptr);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->rows_deleted, 0u);
  EXPECT_TRUE(rows("SELECT key FROM memory_meta WHERE key LIKE 'annseg_%'").empty());
  // Removing the meta rows is not enough: the segment's key slot has to be erased as well.
  EXPECT_TRUE(db->read_atom_record(slot)->is_tombstone());
}

// The keys went but the rows stayed (a deletion batch that failed after the tombstones):
// a second forget of the same ids completes instead of failing on keys already erased.
TEST_F(EncryptedForgetTest, SecondForgetAfterKeysWentCompletes) {
  auto ids = store({testing::test_atom("a"), testing::test_atom("b")});
  auto conn = connect();
  auto refs =
      rows(fmt::format("SELECT id, key_slot, key_gen FROM {} ORDER BY id", region().atoms_table));
  // Each request carries the slot and generation stored in the atom's row, so the keys are erased
  // just as the rows refer to them, while the rows themselves stay.
  std::vector<TombstoneRequest> requests;
  for (const auto& row : refs) {
    requests.push_back({.atom_id = static_cast<std::uint64_t>(row[0].as_integer()),
                        .slot = static_cast<std::uint32_t>(row[1].as_integer()),
                        .generation = static_cast<std::uint64_t>(row[2].as_integer())});
  }
  DatabaseHandle session(db);
  ASSERT_TRUE(db->tombstone_batch(session, requests).has_value());
  auto report = forget(*engine, name, ids, false, nullptr);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  // Both rows are still deleted, but no slot is reported: this call erased no key, as the slots
  // already held tombstones.
  EXPECT_EQ(report->rows_deleted, 2u);
  EXPECT_TRUE(report->erased_slots.empty());
  EXPECT_TRUE(stored_ids().empty());
}

TEST_F(EncryptedForgetTest, CancelledForgetChangesNothing) {
  auto ids = store({testing::test_atom("a")});
  buffer::CancelFlag flag;
  // The flag is set before the call, so the outcome does not depend on timing.
  flag.store(1);
  auto report = forget(*engine, name, ids, false, &flag);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message(), "the operation was cancelled");
  // The atom's row is still there, so the cancelled call can be repeated with the same ids.
  EXPECT_EQ(stored_ids(), ids);
}

}  // namespace
}  // namespace keldorn::mem
