/*
 * Sets rows and key slots at odds, opens the engine again and checks what was kept, erased or
 * refused. add_atom makes a row with its matching key, add_key a key that no row names, and
 * add_row a row with whatever slot and generation the test gives it. The pattern behind the cases
 * is that a row behind its slot is an orphan and gets deleted, while a row ahead of its slot means
 * that the key store is too old and the open must fail. Refusals are checked by comparing files
 * and rows before and after.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "keldorn-mem/engine/tests/recovery_fixture.h"
#include "keldorn-mem/open/open_engine.h"
#include "keldorn/tests/key_slot_test_support.h"

namespace keldorn::mem {
namespace {

using testing::kEncTable;
using testing::RecoveryTest;

// Holds a bit of everything the repairs look at, namely a region, atoms, an edge and an
// idempotency row, all in agreement, so a repair that writes without need shows up here.
TEST_F(RecoveryTest, CleanStoreIsLeftByteForByteUntouched) {
  add_region(1);
  add_atom(10, 1);
  add_atom(11, 1);
  exec("INSERT INTO memory_edges (src_id, dst_id, kind, weight) VALUES (10, 11, 'causes', 1.0)");
  exec(
      "INSERT INTO memory_idempotency (region_id, kind, key_mac, request_mac, atom_id) VALUES "
      "(1, 'fact', 'k', 'r', 10)");
  auto atom_file = keldorn::testing::read_file(db->key_slot_stores().atom_store_path());
  auto region_file = keldorn::testing::read_file(db->key_slot_stores().region_store_path());
  // Taken after the inserts, so the setup's own commits do not count.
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
  // The row names the generation before the live one. It is therefore an orphan, and once it is
  // gone nothing refers to the live slot, which is erased as well.
  add_row(11, 1, {key.slot, key.generation - 1});
  exec("INSERT INTO memory_edges (src_id, dst_id, kind, weight) VALUES (10, 11, 'causes', 1.0)");
  // Atom 12 has no row either, yet this edge has to survive: the clean-up follows the ids of
  // deleted atoms and does not hunt for edges that lead nowhere.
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
  EXPECT_TRUE(slot_record(key.slot).is_tombstone());
}

TEST_F(RecoveryTest, LiveSlotThatNoRowNamesIsErased) {
  add_region(1);
  auto kept = add_atom(10, 1);
  // A key without a row, as if the open came between reserving the key and writing its atom.
  auto lost = add_key(11);
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_TRUE(slot_record(kept.slot).is_live());
  SlotRecord erased = slot_record(lost.slot);
  EXPECT_TRUE(erased.is_tombstone());
  // Erasing raises the generation by one, so a row that still named the old key would now be
  // behind the slot.
  EXPECT_EQ(erased.generation, lost.generation + 1);
  EXPECT_EQ(atom_ids(), (std::vector<std::string>{"Integer(10)"}));
}

TEST_F(RecoveryTest, RegionWhoseKeyIsGoneLosesEveryRowAndKey) {
  auto region = add_region(1);
  // The second region shows that the loss stays within the region whose key was erased.
  add_region(2);
  auto a = add_atom(10, 1);
  auto b = add_atom(11, 1);
  auto c = add_atom(12, 2);
  DatabaseHandle session(db);
  // Only the region key is erased here. Atoms 10 and 11 still have live slots at the right
  // generation, so they are lost through their region and not through their own keys.
  ASSERT_TRUE(db->forget_region_key(session, region.slot, 1, region.generation));
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(atom_ids(), (std::vector<std::string>{"Integer(12)"}));
  EXPECT_TRUE(slot_record(a.slot).is_tombstone());
  EXPECT_TRUE(slot_record(b.slot).is_tombstone());
  EXPECT_TRUE(slot_record(c.slot).is_live());
}

// A region row whose key generation lies behind its live slot's names a key that was
// erased: its rows are orphans, and the slot no row claims is erased.
TEST_F(RecoveryTest, RegionKeyGenerationBehindTheSlotMakesItsRowsOrphans) {
  auto region = add_region(1);
  add_atom(10, 1);
  // One step behind is read as an erased key and the open goes ahead; one step ahead is refused,
  // as the next test shows.
  exec("UPDATE memory_regions SET rsk_gen = rsk_gen - 1 WHERE id = 1");
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_TRUE(atom_ids().empty());
  DatabaseHandle session(db);
  // The slot was live until the open; finding a tombstone shows that recovery erased it once no
  // region row matched it.
  auto record = db->read_region_slot(region.slot);
  ASSERT_TRUE(record.has_value()) << record.error().message();
  EXPECT_TRUE(record->is_tombstone());
}

// A key store that lacks a key a row names, as the file stands (gone, cut short, damaged,
// or older than the row), refuses the open with a message naming the file, and every
// file and row stays as it was; once the file is whole again, the open finds every atom.
TEST_F(RecoveryTest, KeyStoreLackingARowsKeyRefusesTheOpenAndChangesNothing) {
  add_region(1);
  auto a = add_atom(10, 1);
  add_atom(11, 1);
  const std::string atoms = db->key_slot_stores().atom_store_path();
  const std::string regions = db->key_slot_stores().region_store_path();
  // A way to break the store or the rows, the way back, and the end of the message that the open
  // must give in between.
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::function<void()> mend;
    std::string message;
  };
  // Copies of both files in good order, used to mend them and, at the end of each case, to show
  // that a good open left the atom store as it was.
  const auto atom_file = keldorn::testing::read_file(atoms);
  const auto region_file = keldorn::testing::read_file(regions);
  auto put_back = [&] {
    keldorn::testing::write_file(atoms, atom_file);
    keldorn::testing::write_file(regions, region_file);
  };
  // Atom 11 was added right after atom 10 and is taken to have the next slot, the first one that
  // falls outside the shortened file.
  const std::string slot_b = fmt::format("atom slot {}", a.slot + 1);
  const Case cases[] = {
      {"region keys missing", [&] { std::filesystem::remove(regions); }, put_back,
       fmt::format("I/O error: region key store '{}' is missing", regions)},
      {"atom keys missing", [&] { std::filesystem::remove(atoms); }, put_back,
       fmt::format("I/O error: atom key store '{}' is missing", atoms)},
      {"atom keys cut after the first slot",
       [&] { std::filesystem::resize_file(atoms, 1024 + 1024 * (a.slot + 1)); }, put_back,
       fmt::format("atom key store '{}': {} out of bounds", atoms, slot_b)},
      {"atom slot without a valid copy",
       [&] {
         // The 1024 zero bytes cover both 512-byte copies of the slot, so neither can stand in for
         // the other.
         keldorn::testing::patch_file(atoms, slot_offset(a.slot), std::vector<std::uint8_t>(1024));
       },
       put_back, fmt::format("atom key store '{}': atom slot {}: no valid copy", atoms, a.slot)},
      {"atom row ahead of its slot",
       [&] { exec("UPDATE memory_atoms_d4_cosine_enc SET key_gen = key_gen + 1 WHERE id = 10"); },
       [&] { exec("UPDATE memory_atoms_d4_cosine_enc SET key_gen = key_gen - 1 WHERE id = 10"); },
       fmt::format("atom key store '{}' lacks a key the database holds: atom slot {} is live "
                   "at gen {} where atom 10 has its key at gen {}",
                   atoms, a.slot, a.generation, a.generation + 1)},
      {"region row ahead of its slot",
       [&] { exec("UPDATE memory_regions SET rsk_gen = rsk_gen + 1 WHERE id = 1"); },
       [&] { exec("UPDATE memory_regions SET rsk_gen = rsk_gen - 1 WHERE id = 1"); },
       fmt::format("region key store '{}' lacks a key the database holds: slot 0 is live at "
                   "gen 1 where region 1 has its key at gen 2",
                   regions)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    // The snapshots follow the damage, because the damage itself changes a file or commits an
    // update; what is tested is that the refused open adds nothing to it.
    const std::uint64_t before = commit_generation();
    auto atoms_before = keldorn::testing::read_file(atoms);
    auto regions_before = keldorn::testing::read_file(regions);
    auto refused = reopen();
    ASSERT_FALSE(refused.has_value());
    // Compares the end of the message, which leaves room for a prefix before it.
    EXPECT_TRUE(refused.error().message().ends_with(c.message)) << refused.error().message();
    EXPECT_EQ(commit_generation(), before);
    EXPECT_EQ(keldorn::testing::read_file(atoms), atoms_before);
    EXPECT_EQ(keldorn::testing::read_file(regions), regions_before);
    EXPECT_EQ(atom_ids(), (std::vector<std::string>{"Integer(10)", "Integer(11)"}));
    c.mend();
    // Opening again after the mend proves that the refusal was not final and cost no atom.
    auto opened = reopen();
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_EQ(atom_ids(), (std::vector<std::string>{"Integer(10)", "Integer(11)"}));
    EXPECT_EQ(keldorn::testing::read_file(atoms), atom_file);
  }
}

// Puts back the live copy of a slot that `live` holds, as a tombstone torn before its
// second write leaves it; its offset.
std::uint64_t restore_live_copy(const std::string& path, const std::vector<std::uint8_t>& live,
                                std::uint32_t slot) {
  // A slot has two copies of 512 bytes. If the snapshot's first copy is not live, the second is
  // taken: for a slot at offset 2048 that is the one at 2560. The snapshot must have been read
  // while the slot was still live.
  std::uint64_t copy = slot_offset(slot);
  if (live[copy] != 1) copy += 512;  // the state, 1 when live
  keldorn::testing::patch_file(
      path, copy,
      std::vector<std::uint8_t>(live.begin() + static_cast<long>(copy),
                                live.begin() + static_cast<long>(copy) + 512));
  return copy;
}

// The copy at `offset` is a tombstone: state 2, no owner, no key.
void expect_tombstone_copy(const std::string& path, std::uint64_t offset) {
  const auto bytes = keldorn::testing::read_file(path);
  // Stops before the reads below could run past the end of a short file.
  ASSERT_GE(bytes.size(), offset + 512);
  EXPECT_EQ(bytes[offset], 2);
  // Bytes 4 to 11 and 20 to 59 of the copy must be zero; those in between are not looked at.
  EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<long>(offset) + 4,
                          bytes.begin() + static_cast<long>(offset) + 12,
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<long>(offset) + 20,
                          bytes.begin() + static_cast<long>(offset) + 60,
                          [](std::uint8_t b) { return b == 0; }));
}

// Each repair of the open runs only over a key store read whole: with a slot that no
// row names made unreadable (both its copies zeroed), the open fails before the repair
// and every file and row stays as it was; with the slot mended, the repair runs.
TEST_F(RecoveryTest, EachRepairRunsOnlyOnAStoreReadWhole) {
  const std::string atoms = db->key_slot_stores().atom_store_path();
  const std::string regions = db->key_slot_stores().region_store_path();
  add_region(1);
  add_atom(10, 1);
  // The database opened afresh, as a process starting loads its stores.
  auto reopen_whole = [&] {
    engine.reset();
    db.reset();
    auto again = builder(true).open_database();
    EXPECT_TRUE(again.has_value()) << again.error().message();
    db = *again;
    return open_engine(db);
  };
  // One repair and the store it depends on. arrange runs first and returns the check, which is
  // kept until the repair has had its chance to run.
  struct Case {
    const char* name;
    // Which store is made unreadable, at which slot.
    const std::string* store;
    std::uint32_t damaged_slot;
    // Makes the repair's work; gives the check that it was done.
    std::function<std::function<void()>()> arrange;
  };
  // The cases share one database and run in this order, each leaving its stores whole for the
  // next. Row checks therefore expect atom 10 alone, the one good atom from the setup.
  const Case cases[] = {
      {"orphan region key erased", &regions, 40,
       [&]() -> std::function<void()> {
         // Region 7 has no row, so its live key is an orphan.
         auto orphan = db->reserve_region_slot(7, WrappedSlotKey{});
         EXPECT_TRUE(orphan.has_value());
         // A failed expectation does not stop the test, so slot 0 stands in to keep the result
         // from being read when it holds no value.
         const std::uint32_t slot = orphan ? orphan->slot : 0;
         // The slot is captured by value, because the check runs long after arrange has returned.
         return [this, slot] {
           auto record = db->read_region_slot(slot);
           ASSERT_TRUE(record.has_value()) << record.error().message();
           EXPECT_TRUE(record->is_tombstone());
         };
       }},
      {"region tombstone's live sibling scrubbed", &regions, 40,
       [&]() -> std::function<void()> {
         auto gone = db->reserve_region_slot(8, WrappedSlotKey{});
         EXPECT_TRUE(gone.has_value());
         if (!gone) return [] {};
         // The live bytes have to be saved before the key is erased, since they are put back
         // afterwards.
         const auto live = keldorn::testing::read_file(regions);
         DatabaseHandle session(db);
         EXPECT_TRUE(db->forget_region_key(session, gone->slot, 8, gone->generation));
         // Leaves the slot with one tombstone copy and one live copy, and remembers which one the
         // open has to overwrite.
         const std::uint64_t copy = restore_live_copy(regions, live, gone->slot);
         return [copy, &regions] { expect_tombstone_copy(regions, copy); };
       }},
      {"orphan atom row deleted", &atoms, 200,
       [&]() -> std::function<void()> {
         auto key = add_key(11);
         // One generation behind its key, so this row is the orphan to delete; atom 10 must be
         // left.
         add_row(11, 1, {key.slot, key.generation - 1});
         return [this] { EXPECT_EQ(atom_ids(), (std::vector<std::string>{"Integer(10)"})); };
       }},
      {"unreferenced atom key erased", &atoms, 200,
       [&]() -> std::function<void()> {
         auto key = add_key(12);
         return [this, key] { EXPECT_TRUE(slot_record(key.slot).is_tombstone()); };
       }},
      {"atom tombstone's live sibling scrubbed", &atoms, 200,
       [&]() -> std::function<void()> {
         auto key = add_key(13);
         const auto live = keldorn::testing::read_file(atoms);
         // Goes straight to the key stores, so that the slot is erased without the engine taking
         // part.
         EXPECT_TRUE(db->key_slot_stores()
                         .tombstone_atom_slots(
                             std::vector<TombstoneRequest>{{13, key.slot, key.generation}})
                         .has_value());
         const std::uint64_t copy = restore_live_copy(atoms, live, key.slot);
         return [copy, &atoms] { expect_tombstone_copy(atoms, copy); };
       }},
      {"stale idempotency row deleted", &atoms, 200,
       [&]() -> std::function<void()> {
         // No atom 99 exists, which is what makes this binding stale.
         exec(
             "INSERT INTO memory_idempotency (region_id, kind, key_mac, request_mac, atom_id) "
             "VALUES (1, 'fact', 'stale', 'r', 99)");
         return [this] {
           EXPECT_TRUE(rows("SELECT atom_id FROM memory_idempotency WHERE atom_id = 99").empty());
         };
       }},
      {"uncounted atom slots cut", &atoms, 200,
       [&]() -> std::function<void()> {
         const auto length = std::filesystem::file_size(atoms);
         // Adds room for three slots at the end of the file, filled with zeros. The repair has to
         // bring the file back to its former length.
         std::filesystem::resize_file(atoms, length + 1024 * 3);
         return [length, &atoms] { EXPECT_EQ(std::filesystem::file_size(atoms), length); };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes before the damage, because arranging writes through stores that are still open and
    // whole.
    auto done = c.arrange();
    const std::uint64_t offset = slot_offset(c.damaged_slot);
    // Read after arrange, so that mending the slot later does not undo the work set up for the
    // repair.
    const auto whole = keldorn::testing::read_file(*c.store);
    keldorn::testing::patch_file(*c.store, offset, std::vector<std::uint8_t>(1024));
    const auto atoms_before = keldorn::testing::read_file(atoms);
    const auto regions_before = keldorn::testing::read_file(regions);
    const auto rows_before = atom_ids();
    // The bindings are compared too, since one of the repairs deletes idempotency rows and would
    // not show up in the atom ids.
    const auto bindings_before =
        row_texts("SELECT atom_id FROM memory_idempotency ORDER BY atom_id");
    // This open has repair work waiting and an unreadable slot that has nothing to do with it; the
    // unreadable slot must win.
    auto refused = reopen_whole();
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message().find("no valid copy"), std::string::npos)
        << refused.error().message();
    EXPECT_EQ(keldorn::testing::read_file(atoms), atoms_before);
    EXPECT_EQ(keldorn::testing::read_file(regions), regions_before);
    EXPECT_EQ(atom_ids(), rows_before);
    EXPECT_EQ(row_texts("SELECT atom_id FROM memory_idempotency ORDER BY atom_id"),
              bindings_before);
    // Puts back the 1024 bytes of the damaged slot and nothing else, so the work for the repair is
    // still there at the next open.
    keldorn::testing::patch_file(
        *c.store, offset,
        std::vector<std::uint8_t>(whole.begin() + offset, whole.begin() + offset + 1024));
    auto opened = reopen_whole();
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    // The same state that was refused a moment ago is now repaired, which shows that the slot
    // alone had held the repair back.
    done();
  }
}

// Not-found is absent for a database whose rows never needed the file: without
// encrypted rows, missing key stores open.
TEST_F(RecoveryTest, MissingKeyStoresOfADatabaseWithoutEncryptedRowsOpen) {
  // The stores do hold keys, for an atom and a region without rows. What allows a missing file is
  // that no row needs it, not that the file was empty.
  add_key(20);
  ASSERT_TRUE(db->reserve_region_slot(5, WrappedSlotKey{}).has_value());
  ASSERT_TRUE(std::filesystem::remove(db->key_slot_stores().region_store_path()));
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  // The files are removed one at a time with an open in between, so each absence is tested
  // separately.
  ASSERT_TRUE(std::filesystem::remove(db->key_slot_stores().atom_store_path()));
  opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
}

// A region key file whose metadata cannot be read is no missing file: the open fails
// with the I/O error and erases nothing, and a later good open finds every atom.
TEST_F(RecoveryTest, UnreadableRegionKeyFileFailsTheOpenAndErasesNothing) {
  add_region(1);
  auto a = add_atom(10, 1);
  auto b = add_atom(11, 1);
  const std::string path = db->key_slot_stores().region_store_path();
  // The good file is moved and not deleted, so it can be put back for the second half.
  const std::string aside = path + ".aside";
  std::filesystem::rename(path, aside);
  // A link to itself: looking at it fails with ELOOP, not with "no such file".
  ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0);
  // The atom store is the one at risk: if the region key file were taken for absent and its region
  // for lost, the atom keys would be erased.
  auto atom_file = keldorn::testing::read_file(db->key_slot_stores().atom_store_path());
  auto failed = reopen();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), MemoryErrorKind::Database);
  EXPECT_TRUE(failed.error().message().starts_with("I/O error: ")) << failed.error().message();
  EXPECT_EQ(keldorn::testing::read_file(db->key_slot_stores().atom_store_path()), atom_file);
  EXPECT_EQ(atom_ids(), (std::vector<std::string>{"Integer(10)", "Integer(11)"}));

  // Removes the link that stands at the store's path, then brings the real file back under that
  // name.
  std::filesystem::remove(path);
  std::filesystem::rename(aside, path);
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(atom_ids(), (std::vector<std::string>{"Integer(10)", "Integer(11)"}));
  // Live slots show that the failed open did not erase the keys behind the rows that are still
  // there.
  EXPECT_TRUE(slot_record(a.slot).is_live());
  EXPECT_TRUE(slot_record(b.slot).is_live());
}

TEST_F(RecoveryTest, AtomKeptInItsOtherTableKeepsItsDependents) {
  // Rows of one region in two encrypted tables: only the current table counts without a
  // re-embed mark, so the copy in the other table is the orphan, and the id keeps its
  // edges because its current row survives.
  {
    // The inner block closes this connection before the fixture goes on to use the database.
    auto conn = connect();
    ASSERT_TRUE(create_atoms_table(*conn, 8, EmbeddingMetric::L2, true).has_value());
  }
  add_region(1);
  auto key = add_atom(10, 1);
  // Both rows name the same key, so deleting the orphan copy must not lead to the slot being
  // erased: the row in the current table still refers to it.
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
  // The key is valid and shared with atom 10, so the negative id is the one thing wrong with this
  // row. The row is dropped as an orphan and the open succeeds.
  add_row(-4, 1, key);
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(atom_ids(), (std::vector<std::string>{"Integer(10)"}));

  // A bad number in a region row is handled more strictly than one in an atom row: the open fails
  // instead of treating the region's atoms as orphans.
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
  // The mark names dim 8 and l2 while the region's row still says dim 4 and cosine. In the vectors
  // phase this is allowed, and it adds the d8 table to the region's own.
  exec(
      "UPDATE memory_regions SET metadata = CAST('{\"reembed_to_model\": \"m2\", "
      "\"reembed_to_dim\": 8, \"reembed_to_metric\": \"l2\", \"reembed_done_through\": 0, "
      "\"reembed_phase\": \"vectors\"}' AS JSONB) WHERE id = 1");
  auto key = add_key(10);
  // The copy in the current table is one generation behind and is deleted, while the copy in the
  // target table has the right key. Atom 10 thus survives through the target table alone, and its
  // edge and slot with it.
  add_row(10, 1, {key.slot, key.generation - 1});
  add_row(10, 1, key, "memory_atoms_d8_l2_enc");
  exec("INSERT INTO memory_edges (src_id, dst_id, kind, weight) VALUES (10, 11, 'causes', 1.0)");
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_TRUE(atom_ids().empty());
  EXPECT_EQ(atom_ids("memory_atoms_d8_l2_enc"), (std::vector<std::string>{"Integer(10)"}));
  EXPECT_EQ(rows("SELECT src_id FROM memory_edges").size(), 1u);
  EXPECT_TRUE(slot_record(key.slot).is_live());

  // Nothing but the phase changes. In the repair phase the row is expected to describe the target
  // already, so the same difference in dimension and metric now refuses the open.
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
