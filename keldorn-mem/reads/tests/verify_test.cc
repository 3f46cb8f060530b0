/*
 * Checks the verdicts of verify_atoms on rows whose sealed bytes or key columns were changed by
 * SQL, on an erased key, on a missing key file and on plaintext atoms. Each attestation is
 * flattened to a line of text, so one comparison of string lists covers the verdict, the null
 * fields, the order and the repeats. The helpers read and write the atoms table directly, while
 * the verdicts come through the engine.
 */
#include "keldorn-mem/reads/verify.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "keldorn-mem/engine/tests/ops_fixture.h"

namespace keldorn::mem {
namespace {

// An absent slot or generation prints as "null", which keeps it apart from a real slot 0.
std::string describe(const AtomAttestation& a) {
  return fmt::format("{} {} aad={} slot={} gen={}", a.atom_id, integrity_verdict_word(a.verdict),
                     a.aad_bound, a.key_slot ? std::to_string(*a.key_slot) : "null",
                     a.key_gen ? std::to_string(*a.key_gen) : "null");
}

class VerifyTest : public testing::OpsTest {
 protected:
  // The capital N is folded before the lookup, so each call covers that as well. On an error the
  // list comes back empty, and the caller's comparison fails too instead of reading a missing
  // value.
  std::vector<std::string> verify(std::vector<std::int64_t> ids) {
    auto verdicts = verify_atoms(*engine, "Notes", ids);
    EXPECT_TRUE(verdicts.has_value()) << verdicts.error().message();
    std::vector<std::string> out;
    for (const auto& v : verdicts.value_or(std::vector<AtomAttestation>{}))
      out.push_back(describe(v));
    return out;
  }
  // Returns what the row holds at the moment of the call, so a test has to call it before it
  // overwrites the columns it wants to remember. The row must exist.
  std::pair<std::int64_t, std::int64_t> key_of(std::int64_t id) {
    auto row = rows(
        fmt::format("SELECT key_slot, key_gen FROM {} WHERE id = {}", region().atoms_table, id));
    return {row[0][0].as_integer(), row[0][1].as_integer()};
  }
  std::vector<std::uint8_t> sealed_of(std::int64_t id) {
    auto row = rows(fmt::format("SELECT sealed FROM {} WHERE id = {}", region().atoms_table, id));
    auto bytes = row[0][0].bytes();
    return {bytes.begin(), bytes.end()};
  }
  // The value is bound as a parameter because raw sealed bytes cannot be written into the SQL
  // text.
  void set_sealed(std::int64_t id, sql::Value value) {
    auto conn = connect();
    const sql::Value params[] = {std::move(value), sql::Value::integer(id)};
    auto done = conn->execute(
        fmt::format("UPDATE {} SET sealed = $1 WHERE id = $2", region().atoms_table), params);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
};

TEST_F(VerifyTest, EveryVerdictOnCraftedRowsAndSlots) {
  open_region(true);
  auto ids = store({testing::test_atom("intact"), testing::test_atom("erased"),
                    testing::test_atom("flipped"), testing::test_atom("a"), testing::test_atom("b"),
                    testing::test_atom("b2"), testing::test_atom("blank")});
  const auto [erased_slot, erased_gen] = key_of(ids[1]);
  DatabaseHandle session(db);
  // The erase names the slot and the generation read from the row. It moves the slot on by one
  // generation, which is why the expected line has erased_gen + 1: the verdict reports the slot's
  // generation, not the row's.
  const TombstoneRequest erase{.atom_id = static_cast<std::uint64_t>(ids[1]),
                               .slot = static_cast<std::uint32_t>(erased_slot),
                               .generation = static_cast<std::uint64_t>(erased_gen)};
  ASSERT_TRUE(db->tombstone_batch(session, {&erase, 1}).has_value());
  auto flipped = sealed_of(ids[2]);
  // One changed bit is enough for tampered. The row's key columns still match its slot, so aad
  // stays true.
  flipped[20] ^= 0x01;
  set_sealed(ids[2], sql::Value::blob(flipped));
  // A's blob in B's row; then in B2's row with A's key columns too.
  set_sealed(ids[4], sql::Value::blob(sealed_of(ids[3])));
  set_sealed(ids[5], sql::Value::blob(sealed_of(ids[3])));
  const auto [a_slot, a_gen] = key_of(ids[3]);
  // Borrowing A's key columns along with A's blob does not make the row pass as authentic: the
  // expected verdict is key_erased, shown with A's slot and generation.
  set_column(ids[5], fmt::format("key_slot = {}, key_gen = {}", a_slot, a_gen));
  // The column refuses NULL and text, so a row without a usable sealed value is made
  // with invalid key columns, which the same rule judges.
  set_column(ids[6], "key_gen = -1");
  const auto [slot0, gen0] = key_of(ids[0]);
  const auto [slot4, gen4] = key_of(ids[4]);
  const auto [slot2, gen2] = key_of(ids[2]);

  // The intact atom is asked for first and last and must be answered both times, and the unknown
  // id 4242 keeps its place in the list.
  EXPECT_EQ(verify({ids[0], 4242, ids[1], ids[2], ids[4], ids[5], ids[6], ids[0]}),
            (std::vector<std::string>{
                fmt::format("{} authentic aad=true slot={} gen={}", ids[0], slot0, gen0),
                "4242 missing aad=false slot=null gen=null",
                fmt::format("{} key_erased aad=false slot={} gen={}", ids[1], erased_slot,
                            erased_gen + 1),
                fmt::format("{} tampered aad=true slot={} gen={}", ids[2], slot2, gen2),
                fmt::format("{} tampered aad=true slot={} gen={}", ids[4], slot4, gen4),
                fmt::format("{} key_erased aad=false slot={} gen={}", ids[5], a_slot, a_gen),
                fmt::format("{} tampered aad=false slot=null gen=null", ids[6]),
                fmt::format("{} authentic aad=true slot={} gen={}", ids[0], slot0, gen0)}));
}

TEST_F(VerifyTest, MissingKeySlotFileMakesEveryStoredAtomKeyErased) {
  open_region(true);
  auto id = store_one("a");
  const auto [slot, gen] = key_of(id);
  // The slot number is still known from the row, but the generation comes from the file, so it is
  // null here. Id 99 stays missing, since without a row there is no key to look for.
  std::filesystem::remove(db->key_slot_stores().atom_store_path());
  EXPECT_EQ(verify({id, 99}), (std::vector<std::string>{
                                  fmt::format("{} key_erased aad=false slot={} gen=null", id, slot),
                                  "99 missing aad=false slot=null gen=null"}));
}

TEST_F(VerifyTest, PlaintextAtomsAreOnlyUnattested) {
  open_region(false);
  auto id = store_one("a");
  EXPECT_EQ(verify({id, 99}),
            (std::vector<std::string>{
                fmt::format("{} plaintext_unattested aad=false slot=null gen=null", id),
                "99 missing aad=false slot=null gen=null"}));
  // An empty id list succeeds even for an unknown region, because it is answered before the name
  // is looked up.
  auto none = verify_atoms(*engine, "no such region", {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace keldorn::mem
