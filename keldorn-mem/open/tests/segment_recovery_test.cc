/*
 * Builds a database whose segment records, keys and trees agree or disagree in a chosen way,
 * reopens it, and checks what recovery kept. A segment here is a key slot, the memory_meta rows
 * naming that slot, and a tree named after its region and table. Each test sets these up through
 * the fixture, calls reopen() once, and then reads slots, trees and rows. The setup has to come
 * before reopen(), because the reopen is the step under test.
 */
#include <gtest/gtest.h>

#include "keldorn-mem/engine/tests/recovery_fixture.h"
#include "keldorn-mem/sealed/sealed_segment_names.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::mem {
namespace {

using testing::kEncTable;

// High byte first, so bytewise order of the keys is numeric order: 258 becomes {0, 0, 1, 2}.
std::vector<std::uint8_t> be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

class SegmentRecoveryTest : public testing::RecoveryTest {
 protected:
  // A complete tree of two chunks.
  void add_tree(const std::string& name) {
    auto txn = db->begin_write();
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(txn::create_table(*txn, name).has_value());
    // Row 0 holds the chunk count, 2, low byte first, unlike the keys. It has to match the rows 1
    // and 2 added below for the tree to count as complete.
    ASSERT_TRUE(txn::table_insert(*txn, name, be32(0), std::vector<std::uint8_t>{2, 0, 0, 0}, false)
                    .has_value());
    for (std::uint32_t i : {1u, 2u}) {
      ASSERT_TRUE(txn::table_insert(*txn, name, be32(i), std::vector<std::uint8_t>{9, 9}, false)
                      .has_value());
    }
    ASSERT_TRUE(txn::commit(std::move(*txn)).has_value());
  }
  // Writes the three rows that tie a region's segment to its key: slot, generation and id. Callers
  // pass the id the key was made for, 900 for a segment's own key or 10 for an atom's.
  void add_key_rows(std::int64_t region, testing::AtomKey key, std::int64_t segment_id) {
    for (auto [field, value] :
         {std::pair{kSegmentSlotField, std::int64_t{key.slot}},
          std::pair{kSegmentGenerationField, static_cast<std::int64_t>(key.generation)},
          std::pair{kSegmentIdField, segment_id}}) {
      execute("INSERT INTO memory_meta (key, value) VALUES ($1, $2)",
              {sql::Value::text(annseg_meta_key(region, field)), sql::Value::integer(value)});
    }
  }
  bool tree_exists(const std::string& name) {
    auto names = txn::list_table_names(db->manager());
    EXPECT_TRUE(names.has_value());
    return std::find(names->begin(), names->end(), name) != names->end();
  }
  // Counts across all regions, so 0 means that no segment rows are left and 3 means one full set.
  std::size_t key_rows() {
    return rows("SELECT key FROM memory_meta WHERE key LIKE 'annseg_%'").size();
  }
};

TEST_F(SegmentRecoveryTest, ValidSegmentKeepsItsKeyAndTreeAndLosesASupersededTree) {
  add_region(7);
  add_atom(10, 7);
  auto key = add_key(900);
  add_key_rows(7, key, 900);
  const std::string tree = sealed_segment_tree_name(7, kEncTable);
  // Same region, other table name: the live key rows do not save this tree.
  const std::string superseded = sealed_segment_tree_name(7, "memory_atoms_d8_l2_enc");
  add_tree(tree);
  add_tree(superseded);
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_TRUE(slot_record(key.slot).is_live());
  EXPECT_TRUE(tree_exists(tree));
  EXPECT_FALSE(tree_exists(superseded));
  EXPECT_EQ(key_rows(), 3u);
}

TEST_F(SegmentRecoveryTest, KeyRowsWithoutTheirTreeAreStale) {
  add_region(7);
  auto key = add_key(900);
  add_key_rows(7, key, 900);
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_TRUE(slot_record(key.slot).is_tombstone());
  EXPECT_EQ(key_rows(), 0u);
}

TEST_F(SegmentRecoveryTest, TreeWithoutKeyRowsIsDropped) {
  add_region(7);
  add_atom(10, 7);  // recovery runs only over an existing atom key file
  const std::string tree = sealed_segment_tree_name(7, kEncTable);
  add_tree(tree);
  // Not segment trees: the sign and the plaintext table make other names.
  add_tree("__annseg_r+7__memory_atoms_d4_cosine_enc");
  add_tree("__annseg_r7__memory_atoms_d4_cosine");
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_FALSE(tree_exists(tree));
  EXPECT_TRUE(tree_exists("__annseg_r+7__memory_atoms_d4_cosine_enc"));
  EXPECT_TRUE(tree_exists("__annseg_r7__memory_atoms_d4_cosine"));
}

TEST_F(SegmentRecoveryTest, SegmentWhoseSlotAnAtomRowReferencesIsStaleAndTheAtomKeepsItsKey) {
  add_region(7);
  auto key = add_atom(10, 7);
  // The rows point at the slot of atom 10 itself. Recovery must drop the segment's rows and tree
  // yet leave the slot live, or the atom would lose its key.
  add_key_rows(7, key, 10);
  const std::string tree = sealed_segment_tree_name(7, kEncTable);
  add_tree(tree);
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_TRUE(slot_record(key.slot).is_live());
  EXPECT_FALSE(tree_exists(tree));
  EXPECT_EQ(key_rows(), 0u);
}

TEST_F(SegmentRecoveryTest, SegmentOfARegionWithAnOrphanRowIsStale) {
  add_region(7);
  add_atom(10, 7);
  auto orphan = add_key(11);
  // The row names the right slot but a generation one too low, so it matches no key. That one row
  // makes the whole region's segment stale, although the segment's own key, rows and tree agree.
  add_row(11, 7, {orphan.slot, orphan.generation - 1});
  auto key = add_key(900);
  add_key_rows(7, key, 900);
  add_tree(sealed_segment_tree_name(7, kEncTable));
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_TRUE(slot_record(key.slot).is_tombstone());
  EXPECT_EQ(key_rows(), 0u);
  // The orphan row 11 is gone as well, while atom 10 with its matching key stays.
  EXPECT_EQ(atom_ids(), (std::vector<std::string>{"Integer(10)"}));
}

}  // namespace
}  // namespace keldorn::mem
