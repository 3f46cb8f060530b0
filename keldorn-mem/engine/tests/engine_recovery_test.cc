/*
 * Checks what opening a store repairs when its atom rows, region rows and key slots disagree. Each
 * test builds a state through the fixture or raw SQL, calls reopen(), and then looks at the
 * surviving rows and, in many cases, the slot records. A row stays when its region's key and its
 * own slot both match what is recorded; otherwise it is deleted, and a live slot that no surviving
 * row names becomes a tombstone. State that can't be read, or is invalid in a region row, fails
 * the open instead.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "keldorn-mem/engine/tests/recovery_fixture.h"
#include "keldorn/tests/key_slot_test_support.h"

namespace keldorn::mem {
namespace {

using testing::kEncTable;
using testing::RecoveryTest;

TEST_F(RecoveryTest, CleanStoreIsLeftByteForByteUntouched) {
  add_region(1);
  add_atom(10, 1);
  add_atom(11, 1);
  // The edge and the idempotency row give the repair of dependents something it could wrongly
  // touch in a store that needs no repair.
  exec("INSERT INTO memory_edges (src_id, dst_id, kind, weight) VALUES (10, 11, 'causes', 1.0)");
  exec(
      "INSERT INTO memory_idempotency (region_id, kind, key_mac, request_mac, atom_id) VALUES "
      "(1, 'fact', 'k', 'r', 10)");
  auto atom_file = keldorn::testing::read_file(db->key_slot_stores().atom_store_path());
  auto region_file = keldorn::testing::read_file(db->key_slot_stores().region_store_path());
  // Equal files would not show a needless commit to the tables, so the commit generation is
  // compared as well.
  const std::uint64_t before = commit_generation();
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(commit_generation(), before);
  EXPECT_EQ(keldorn::testing::read_file(db->key_slot_stores().atom_store_path()), atom_file);
  EXPECT_EQ(keldorn::testing::read_file(db->key_slot_stores().region_store_path()), region_file);
  EXPECT_EQ(atom_ids(), (std::vector<std::string>{"Integer(10)", "Integer(11)"}));
}

TEST_F(RecoveryTest, RowBehindItsSlotGoesWithItsDependentsAndTheSlotIsErased) {
  add_region(1);
  add_atom(10, 1);
  auto key = add_key(11);
  // The key is made first and the row is then written one generation behind it, so the slot is
  // live but the row's binding does not match.
  add_row(11, 1, {key.slot, key.generation - 1});
  exec("INSERT INTO memory_edges (src_id, dst_id, kind, weight) VALUES (10, 11, 'causes', 1.0)");
  // Atom 12 has no row, yet this edge is expected to stay: recovery removes the edges of the atoms
  // it deletes and does not look for other dangling edges.
  exec("INSERT INTO memory_edges (src_id, dst_id, kind, weight) VALUES (10, 12, 'causes', 1.0)");
  exec(
      "INSERT INTO memory_idempotency (region_id, kind, key_mac, request_mac, atom_id) VALUES "
      "(1, 'fact', 'k', 'r', 11)");
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(atom_ids(), (std::vector<std::string>{"Integer(10)"}));
  EXPECT_EQ(row_texts("SELECT src_id, dst_id FROM memory_edges"),
            (std::vector<std::string>{"Integer(10) | Integer(12)"}));
  EXPECT_TRUE(rows("SELECT atom_id FROM memory_idempotency").empty());
  // With its row gone, nothing names the slot any more, so the key is erased too.
  EXPECT_TRUE(slot_record(key.slot).is_tombstone());
}

TEST_F(RecoveryTest, LiveSlotThatNoRowNamesIsErased) {
  add_region(1);
  auto kept = add_atom(10, 1);
  // A key without a row, as if the row had never been committed.
  auto lost = add_key(11);
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_TRUE(slot_record(kept.slot).is_live());
  SlotRecord erased = slot_record(lost.slot);
  EXPECT_TRUE(erased.is_tombstone());
  // Erasing moves the generation on by one, so a binding to the old generation can't match the
  // slot again.
  EXPECT_EQ(erased.generation, lost.generation + 1);
  EXPECT_EQ(atom_ids(), (std::vector<std::string>{"Integer(10)"}));
}

TEST_F(RecoveryTest, RegionWhoseKeyIsGoneLosesEveryRowAndKey) {
  auto region = add_region(1);
  add_region(2);
  auto a = add_atom(10, 1);
  auto b = add_atom(11, 1);
  auto c = add_atom(12, 2);
  DatabaseHandle session(db);
  // Only the region's key is forgotten here; its rows and atom keys are still in place until the
  // reopen. Region 2 is the control and must keep both its row and its key.
  ASSERT_TRUE(db->forget_region_key(session, region.slot, 1, region.generation));
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(atom_ids(), (std::vector<std::string>{"Integer(12)"}));
  EXPECT_TRUE(slot_record(a.slot).is_tombstone());
  EXPECT_TRUE(slot_record(b.slot).is_tombstone());
  EXPECT_TRUE(slot_record(c.slot).is_live());
}

TEST_F(RecoveryTest, RegionKeyGenerationThatDiffersMakesItsRowsOrphans) {
  add_region(1);
  add_atom(10, 1);
  // The key file is left alone, so the region's key is still live and only the generation in the
  // region row, now one ahead, disagrees.
  exec("UPDATE memory_regions SET rsk_gen = rsk_gen + 1 WHERE id = 1");
  auto opened = reopen();
  // The open's own check of region rows refuses nothing here; recovery counts the
  // region dead and the orphaned-key repair erased its live key first.
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_TRUE(atom_ids().empty());
}

TEST_F(RecoveryTest, MissingRegionKeyFileMakesEveryEncryptedRowAnOrphan) {
  add_region(1);
  auto key = add_atom(10, 1);
  // A file that is not there counts as every region key being gone, so the atom key is erased
  // along with the row. The next test covers a file that is there but can't be examined.
  std::filesystem::remove(db->key_slot_stores().region_store_path());
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_TRUE(atom_ids().empty());
  EXPECT_TRUE(slot_record(key.slot).is_tombstone());
}

// A region key file whose metadata cannot be read is no missing file: the open fails
// with the I/O error and erases nothing, and a later good open finds every atom.
TEST_F(RecoveryTest, UnreadableRegionKeyFileFailsTheOpenAndErasesNothing) {
  add_region(1);
  auto a = add_atom(10, 1);
  auto b = add_atom(11, 1);
  const std::string path = db->key_slot_stores().region_store_path();
  const std::string aside = path + ".aside";
  std::filesystem::rename(path, aside);
  // A link to itself: looking at it fails with ELOOP, not with "no such file".
  ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0);
  // Taken before the failing open, to show afterwards that no slot was erased on the way to the
  // error.
  auto atom_file = keldorn::testing::read_file(db->key_slot_stores().atom_store_path());
  auto failed = reopen();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), MemoryErrorKind::Database);
  EXPECT_TRUE(failed.error().message().starts_with("I/O error: ")) << failed.error().message();
  EXPECT_EQ(keldorn::testing::read_file(db->key_slot_stores().atom_store_path()), atom_file);
  EXPECT_EQ(atom_ids(), (std::vector<std::string>{"Integer(10)", "Integer(11)"}));

  // Removes the link itself without following it; the real key file then goes back to its path.
  std::filesystem::remove(path);
  std::filesystem::rename(aside, path);
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(atom_ids(), (std::vector<std::string>{"Integer(10)", "Integer(11)"}));
  EXPECT_TRUE(slot_record(a.slot).is_live());
  EXPECT_TRUE(slot_record(b.slot).is_live());
}

TEST_F(RecoveryTest, AtomKeptInItsOtherTableKeepsItsDependents) {
  // Rows of one region in two encrypted tables: only the current table counts without a
  // re-embed mark, so the copy in the other table is the orphan, and the id keeps its
  // edges because its current row survives.
  {
    auto conn = connect();
    ASSERT_TRUE(create_atoms_table(*conn, 8, EmbeddingMetric::L2, true).has_value());
  }
  add_region(1);
  auto key = add_atom(10, 1);
  // Both rows carry the same valid binding, so the slot can't tell them apart and only the table
  // decides. The slot must stay live as well: erasing it on account of the orphaned copy would
  // destroy the key of the row that is kept.
  add_row(10, 1, key, "memory_atoms_d8_l2_enc");
  exec("INSERT INTO memory_edges (src_id, dst_id, kind, weight) VALUES (10, 11, 'causes', 1.0)");
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(atom_ids(), (std::vector<std::string>{"Integer(10)"}));
  EXPECT_TRUE(atom_ids("memory_atoms_d8_l2_enc").empty());
  EXPECT_EQ(rows("SELECT src_id FROM memory_edges").size(), 1u);
  EXPECT_TRUE(slot_record(key.slot).is_live());
}

TEST_F(RecoveryTest, MalformedColumnsFailOrOrphanAsTabled) {
  add_region(1);
  auto key = add_atom(10, 1);
  // The binding is borrowed from atom 10 and is valid, but the id is negative. The row is dropped
  // as an orphan and the open succeeds, with atom 10 left in place.
  add_row(-4, 1, key);
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(atom_ids(), (std::vector<std::string>{"Integer(10)"}));

  // A negative generation in a region row is not treated as an orphan: the open fails. Counting it
  // as a mismatch would delete the region's atoms.
  exec("UPDATE memory_regions SET rsk_gen = -1 WHERE id = 1");
  auto refused = reopen();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "key generation out of range");
}

TEST_F(RecoveryTest, ReembedTargetTableCountsAsTheRegionsOwn) {
  {
    auto conn = connect();
    ASSERT_TRUE(create_atoms_table(*conn, 8, EmbeddingMetric::L2, true).has_value());
  }
  add_region(1);
  // The mark names dimension 8 and metric l2, which is the second table, so rows there count as
  // the region's own while the re-embed is under way.
  exec(
      "UPDATE memory_regions SET metadata = CAST('{\"reembed_to_model\": \"m2\", "
      "\"reembed_to_dim\": 8, \"reembed_to_metric\": \"l2\", \"reembed_done_through\": 0, "
      "\"reembed_phase\": \"vectors\"}' AS JSONB) WHERE id = 1");
  auto key = add_key(10);
  // The row in the current table is one generation ahead of its slot, and the row in the target
  // table matches. Recovery therefore deletes the current row and keeps the target one, and that
  // surviving row is enough to keep the id's edge and its key.
  add_row(10, 1, {key.slot, key.generation + 1});
  add_row(10, 1, key, "memory_atoms_d8_l2_enc");
  exec("INSERT INTO memory_edges (src_id, dst_id, kind, weight) VALUES (10, 11, 'causes', 1.0)");
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_TRUE(atom_ids().empty());
  EXPECT_EQ(atom_ids("memory_atoms_d8_l2_enc"), (std::vector<std::string>{"Integer(10)"}));
  EXPECT_EQ(rows("SELECT src_id FROM memory_edges").size(), 1u);
  EXPECT_TRUE(slot_record(key.slot).is_live());

  // The same mark with only the phase changed. In the repair phase it is checked against the
  // region's stored provenance, and the mismatch fails the open.
  exec(
      "UPDATE memory_regions SET metadata = CAST('{\"reembed_to_model\": \"m2\", "
      "\"reembed_to_dim\": 8, \"reembed_to_metric\": \"l2\", \"reembed_done_through\": 0, "
      "\"reembed_phase\": \"repair\"}' AS JSONB) WHERE id = 1");
  auto refused = reopen();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "memory region 1 has a repair mark that disagrees with its stored provenance");
}

}  // namespace
}  // namespace keldorn::mem
