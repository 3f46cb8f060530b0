#include "keldorn-mem/writes/atom_writes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "keldorn-crypto/key_hierarchy.h"
#include "keldorn-mem/engine/region_open.h"
#include "keldorn-mem/engine/tests/counting_embedder.h"
#include "keldorn-mem/engine/tests/engine_test_support.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/keys/staged_atom_slots.h"
#include "keldorn-mem/records/json_containment.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/sealed/sealed_atoms.h"
#include "keldorn-mem/sealed/write_generation.h"
#include "keldorn/atom_key_store.h"
#include "platform/file.h"

namespace keldorn::mem {
namespace {

using testing::CountingEmbedder;

AtomInput atom(std::string text, std::string kind = "fact") {
  AtomInput input;
  input.text = std::move(text);
  input.kind = std::move(kind);
  input.payload = sql::JsonTree::object({{"n", sql::JsonTree::number("2.50")}});
  input.importance = 0.5f;
  input.confidence = 0.9f;
  return input;
}

class AtomWritesTest : public testing::EngineTest {
 protected:
  std::shared_ptr<CountingEmbedder> embedder = std::make_shared<CountingEmbedder>(8);

  Region open(bool encrypted, std::string_view name = "notes") {
    auto id = encrypted ? open_encrypted_region(*engine, name, embedder)
                        : open_plaintext_region(*engine, name, embedder);
    EXPECT_TRUE(id.has_value()) << id.error().message();
    auto region = lookup_region(*engine, name);
    EXPECT_TRUE(region.has_value());
    return *region;
  }

  // A batch's write_live_batch inside a transaction still open, with the session and the
  // key tracker it holds.
  struct OpenBatch {
    OpenBatch(DatabaseHandle locked, std::unique_ptr<sql::Connection> connection)
        : session(std::move(locked)), conn(std::move(connection)), pending(&session) {}
    DatabaseHandle session;
    std::unique_ptr<sql::Connection> conn;
    PendingAtomSlots pending;
    MemoryResult<std::vector<std::int64_t>> ids;
  };

  // embed_passages, BEGIN, then write_live_batch of `atoms`; the commit is the caller's.
  MemoryResult<std::unique_ptr<OpenBatch>> begin_batch(const Region& region,
                                                       std::vector<AtomInput> atoms,
                                                       AtomKeysAhead keys = {}) {
    auto vectors = embed_passages("notes", region, atoms, nullptr);
    if (!vectors) return std::unexpected(vectors.error());
    auto batch = std::make_unique<OpenBatch>(engine->lock_session(), connect());
    EXPECT_TRUE(batch->conn->execute_sql("BEGIN").has_value());
    batch->ids = write_live_batch(*db, *batch->conn, region, std::move(atoms), std::move(*vectors),
                                  batch->pending, nullptr, {}, std::move(keys));
    return batch;
  }

  // embed_passages, then write_live_batch in one transaction, committed (which settles its
  // keys) and then tracked, as the engine's writes are.
  MemoryResult<std::vector<std::int64_t>> write(const Region& region, std::vector<AtomInput> atoms,
                                                std::string_view before_commit = "",
                                                AtomKeysAhead keys = {}) {
    auto batch = begin_batch(region, std::move(atoms), std::move(keys));
    if (!batch) return std::unexpected(batch.error());
    auto& [session, conn, pending, ids] = **batch;
    if (ids && !before_commit.empty()) {
      auto extra = conn->execute_sql(before_commit);
      if (!extra) ids = std::unexpected(from_sql_error(extra.error()));
    }
    if (ids) {
      auto committed = conn->execute_sql("COMMIT");
      if (!committed) ids = std::unexpected(from_sql_error(committed.error()));
    }
    ids = track(pending, std::move(ids));
    if (!ids) {
      (void)conn->execute_sql("ROLLBACK");
      return ids;
    }
    bump_write_generation(*engine, region);
    return ids;
  }

  // Slot 1's current copy replaced, behind the store, by a free copy at `generation`.
  void overwrite_free_slot_copy(std::uint64_t generation) {
    auto lock = db->key_slot_stores().lock_atom_store();
    auto* store = lock.loaded();
    ASSERT_NE(store, nullptr);
    auto copy = encode_tombstone_copy(store->mac_key(), generation);
    keldorn::testing::patch_file(store->path(), slot_copy_offset(1, 0), copy);
  }

  // The owners of the atom key store's live slots, in slot order.
  std::vector<std::uint64_t> live_owners() {
    std::vector<std::uint64_t> owners;
    auto lock = db->key_slot_stores().lock_atom_store();
    auto* store = lock.loaded();
    EXPECT_NE(store, nullptr);
    for (std::uint32_t slot = 0; store != nullptr && slot < store->slot_count(); ++slot) {
      auto record = store->read_slot(slot);
      EXPECT_TRUE(record.has_value());
      if (record && record->is_live()) owners.push_back(record->owner_id);
    }
    return owners;
  }
};

TEST(AtomFieldsTest, ImportanceThenConfidence) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float importance;
    float confidence;
    std::string_view error;  // empty: passes
  };
  const Case cases[] = {
      {0.5f, 0.0f, ""},
      {0.5f, 1.0f, ""},
      {-3.0f, 0.5f, ""},
      {0.5f, 1.0000001f, "atom confidence must be between 0 and 1"},
      {0.5f, -0.1f, "atom confidence must be between 0 and 1"},
      {inf, std::nanf(""), "atom importance must be finite"},
      {0.5f, std::nanf(""), "atom confidence must be finite"},
  };
  for (const auto& c : cases) {
    auto checked = validate_atom_fields(c.importance, c.confidence);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.importance << " " << c.confidence;
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().message(), c.error);
    }
  }
}

TEST_F(AtomWritesTest, EmbedPassagesCallsTheEmbedderOnceAndChecksVectors) {
  start();
  Region region = open(false);
  std::vector<AtomInput> own = {atom("a"), atom("b")};
  for (auto& a : own) a.embedding = std::vector<float>(8, 0.25f);
  ASSERT_TRUE(embed_passages("notes", region, own, nullptr).has_value());
  EXPECT_EQ(embedder->calls.load(), 0);
  std::vector<AtomInput> mixed = {atom("a b"), own[0], atom("c")};
  auto vectors = embed_passages("notes", region, mixed, nullptr);
  ASSERT_TRUE(vectors.has_value());
  EXPECT_EQ(embedder->calls.load(), 1);
  EXPECT_EQ((*vectors)[1], std::vector<float>(8, 0.25f));

  auto bad = own;
  bad[1].embedding->at(4) = std::nanf("");
  auto nan = embed_passages("notes", region, bad, nullptr);
  ASSERT_FALSE(nan.has_value());
  EXPECT_EQ(nan.error().message(),
            "passage embedding for region 'notes' has a non-finite component at index 4");
  bad[1].embedding = std::vector<float>(3, 0.0f);
  auto short_vector = embed_passages("notes", region, bad, nullptr);
  ASSERT_FALSE(short_vector.has_value());
  EXPECT_EQ(short_vector.error().kind(), MemoryErrorKind::DimensionMismatch);

  Region lying = region;
  lying.embedder = std::make_shared<CountingEmbedder>(8, 1);
  std::vector<AtomInput> three = {atom("a"), atom("b"), atom("c")};
  auto counted = embed_passages("notes", lying, three, nullptr);
  ASSERT_FALSE(counted.has_value());
  EXPECT_EQ(counted.error().message(), "embedder returned 2 vectors for 3 texts");

  buffer::CancelFlag flag{1};
  auto cancelled = embed_passages("notes", region, three, &flag);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().storage_error()->kind(), StorageErrorKind::Interrupted);
}

TEST_F(AtomWritesTest, PlaintextBatchGetsConsecutiveIdsAndItsColumns) {
  start();
  Region region = open(false);
  exec("UPDATE memory_meta SET value = 40 WHERE key = 'next_atom_id'");
  std::vector<AtomInput> atoms = {atom("one"), atom("two"), atom("three")};
  atoms[1].created_at = -5;
  atoms[2].expires_at = 99;
  atoms[2].immutable = true;
  auto ids = write(region, atoms);
  ASSERT_TRUE(ids.has_value()) << ids.error().message();
  EXPECT_EQ(*ids, (std::vector<std::int64_t>{40, 41, 42}));
  EXPECT_EQ(meta_value("next_atom_id"), 43);
  EXPECT_EQ(embedder->calls.load(), 1);
  EXPECT_EQ(row_texts("SELECT id, region_id, kind, CAST(payload AS TEXT), text_content, score, "
                      "confidence, access_count, immutable, expires_at FROM "
                      "memory_atoms_d8_cosine ORDER BY id"),
            (std::vector<std::string>{
                "Integer(40) | Integer(1) | Text('fact') | Text('{\"n\":2.5}') | Text('one') | "
                "Real(0.5) | Real(0.8999999761581421) | Integer(0) | Integer(0) | Null",
                "Integer(41) | Integer(1) | Text('fact') | Text('{\"n\":2.5}') | Text('two') | "
                "Real(0.5) | Real(0.8999999761581421) | Integer(0) | Integer(0) | Null",
                "Integer(42) | Integer(1) | Text('fact') | Text('{\"n\":2.5}') | Text('three') | "
                "Real(0.5) | Real(0.8999999761581421) | Integer(0) | Integer(1) | "
                "Timestamp(99)"}));
  auto created = rows("SELECT created_at FROM memory_atoms_d8_cosine WHERE id = 41");
  EXPECT_EQ(created[0][0].as_timestamp(), -5);
  auto now = rows("SELECT created_at FROM memory_atoms_d8_cosine WHERE id = 40");
  EXPECT_GT(now[0][0].as_timestamp(), 1577836800000000);

  auto empty = write(region, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(meta_value("next_atom_id"), 43);
}

// Batches of several sizes: each row holds its own atom's columns at its own id, the rows
// of one transaction share its first-access time, and a row in the way of any of them,
// first, last or between, leaves none of the batch behind.
TEST_F(AtomWritesTest, PlaintextBatchesOfAnySizeStoreEachAtomAtItsId) {
  start();
  Region region = open(false);
  struct SizeCase {
    std::size_t atoms;
    std::size_t blocked;  // the entry whose id a row already holds; `atoms` for none
  };
  std::int64_t next_id = 1;
  for (const SizeCase& c :
       {SizeCase{1, 1}, SizeCase{31, 31}, SizeCase{32, 32}, SizeCase{33, 33}, SizeCase{70, 70},
        SizeCase{70, 5}, SizeCase{70, 40}, SizeCase{70, 69}}) {
    SCOPED_TRACE(fmt::format("{} atoms, blocked {}", c.atoms, c.blocked));
    std::vector<AtomInput> atoms;
    for (std::size_t i = 0; i < c.atoms; ++i) {
      atoms.push_back(atom(fmt::format("atom {} of {}", i, c.atoms)));
      atoms.back().expires_at = static_cast<std::int64_t>(1000 + i);
      atoms.back().immutable = i % 2 == 1;
    }
    const std::string blocker = fmt::format(
        "INSERT INTO memory_atoms_d8_cosine (id, region_id, kind, embedding, payload, "
        "text_content, score, confidence, access_count, immutable, created_at, accessed_at, "
        "expires_at) SELECT {}, region_id, kind, embedding, payload, 'blocker', score, "
        "confidence, access_count, immutable, created_at, accessed_at, expires_at FROM "
        "memory_atoms_d8_cosine WHERE id = 1",
        next_id + static_cast<std::int64_t>(c.blocked));
    const bool blocked = c.blocked < c.atoms;
    if (blocked) exec(blocker);
    const std::size_t before = rows("SELECT id FROM memory_atoms_d8_cosine").size();
    auto ids = write(region, atoms);
    if (blocked) {
      ASSERT_FALSE(ids.has_value());
      EXPECT_EQ(rows("SELECT id FROM memory_atoms_d8_cosine").size(), before);
      exec(fmt::format("DELETE FROM memory_atoms_d8_cosine WHERE id = {}",
                       next_id + static_cast<std::int64_t>(c.blocked)));
      continue;
    }
    ASSERT_TRUE(ids.has_value()) << ids.error().message();
    ASSERT_EQ(ids->size(), c.atoms);
    auto stored = rows(fmt::format(
        "SELECT id, text_content, immutable, expires_at, accessed_at FROM memory_atoms_d8_cosine "
        "WHERE id >= "
        "{} ORDER BY id",
        next_id));
    ASSERT_EQ(stored.size(), c.atoms);
    EXPECT_GT(stored[0][4].as_timestamp(), 1577836800000000);
    for (std::size_t i = 0; i < c.atoms; ++i) {
      const std::int64_t id = next_id + static_cast<std::int64_t>(i);
      EXPECT_EQ((*ids)[i], id);
      EXPECT_EQ(stored[i][0].as_integer(), id);
      EXPECT_EQ(stored[i][1].as_text(), atoms[i].text);
      EXPECT_EQ(stored[i][2].as_integer(), i % 2 == 1 ? 1 : 0);
      EXPECT_EQ(stored[i][3].as_timestamp(), static_cast<std::int64_t>(1000 + i));
      // Every row of one transaction is first accessed at the transaction's clock.
      EXPECT_EQ(stored[i][4].as_timestamp(), stored[0][4].as_timestamp());
    }
    next_id += static_cast<std::int64_t>(c.atoms);
  }
}

// A small batch is sealed atom by atom, a large one on the thread pool: either way each
// row opens, under its own slot's key and its own id only, to its own atom.
TEST_F(AtomWritesTest, EncryptedBatchSealsEachAtomUnderALiveSlot) {
  start();
  Region region = open(true);
  auto check = [&](const std::vector<AtomInput>& atoms, const std::vector<std::int64_t>& ids) {
    auto stored = rows(fmt::format(
        "SELECT id, sealed, key_slot, key_gen, kind FROM memory_atoms_d8_cosine_enc WHERE id "
        "BETWEEN {} AND {} ORDER BY id",
        ids.front(), ids.back()));
    ASSERT_EQ(stored.size(), atoms.size());
    auto keys = read_row_atom_keys(*db, stored, 0, 2, 3);
    ASSERT_TRUE(keys.has_value()) << keys.error().message();
    for (std::size_t i = 0; i < stored.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE((*keys)[i].has_value());
      auto id = static_cast<std::uint64_t>(stored[i][0].as_integer());
      EXPECT_EQ(id, static_cast<std::uint64_t>(ids[i]));
      auto opened = open_sealed_atom(region.region_keys->atom_wrap_key.span(), *(*keys)[i], id,
                                     stored[i][1].bytes());
      ASSERT_TRUE(opened.has_value()) << opened.error().message();
      EXPECT_EQ(opened->text, atoms[i].text);
      EXPECT_EQ(opened->payload, atoms[i].payload);
      EXPECT_EQ(stored[i][1].bytes().size(), encode_atom_blob(std::vector<float>(8), atoms[i].text,
                                                              compact_json(atoms[i].payload))
                                                     .size() +
                                                 kSealOverhead);
      // The sealed value of one atom does not open as another's.
      auto moved = open_sealed_atom(region.region_keys->atom_wrap_key.span(), *(*keys)[i], id + 1,
                                    stored[i][1].bytes());
      EXPECT_FALSE(moved.has_value());
    }
  };
  std::vector<AtomInput> atoms = {atom("alpha"), atom("beta"), atom("gamma")};
  auto ids = write(region, atoms);
  ASSERT_TRUE(ids.has_value()) << ids.error().message();
  EXPECT_EQ(*ids, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(embedder->calls.load(), 1);
  check(atoms, *ids);
  EXPECT_EQ(engine->locks().write_counter.load(), 1u);

  std::vector<AtomInput> many;
  for (int i = 0; i < 300; ++i) many.push_back(atom(fmt::format("atom number {}", i)));
  // Payloads far longer than most, some runs' texts then outgrow their first buffer.
  for (std::size_t i = 3; i < many.size(); i += 7) {
    many[i].payload = sql::JsonTree::object(
        {{"long", sql::JsonTree::string(std::string(900 + i, static_cast<char>('a' + i % 26)))},
         {"n", sql::JsonTree::number("2.50")}});
  }
  auto many_ids = write(region, many);
  ASSERT_TRUE(many_ids.has_value()) << many_ids.error().message();
  ASSERT_EQ(many_ids->size(), 300u);
  EXPECT_EQ(many_ids->front(), 4);
  EXPECT_EQ(many_ids->back(), 303);
  check(many, *many_ids);
}

// Keys drawn ahead go to a batch of their count, each wrapped under the region's atom
// wrap key; a batch of another count, a count too small to draw ahead and a plaintext
// region have their keys drawn when taken.
TEST_F(AtomWritesTest, KeysDrawnAheadGoToABatchOfTheirCount) {
  start();
  Region region = open(true);
  struct Case {
    std::size_t ahead;
    std::size_t taken;
  };
  for (const auto [ahead, taken] : {Case{200, 200}, Case{200, 150}, Case{100, 300}, Case{5, 5}}) {
    SCOPED_TRACE(fmt::format("{} ahead, {} taken", ahead, taken));
    AtomKeysAhead keys = AtomKeysAhead::start(region, ahead);
    auto drawn = keys.take(region, taken);
    ASSERT_TRUE(drawn.has_value()) << drawn.error().message();
    ASSERT_EQ(drawn->keys.size(), taken * crypto::kKeySize);
    ASSERT_EQ(drawn->wrapped.size(), taken * crypto::kWrappedKeySize);
    for (std::size_t i = 0; i < taken; ++i) {
      auto key = crypto::unwrap_content_key(
          region.region_keys->atom_wrap_key.span(),
          std::span<const std::uint8_t, crypto::kWrappedKeySize>(
              drawn->wrapped.data() + i * crypto::kWrappedKeySize, crypto::kWrappedKeySize));
      ASSERT_TRUE(key.has_value()) << i;
      const auto drawn_key = drawn->keys.span().subspan(i * crypto::kKeySize, crypto::kKeySize);
      ASSERT_TRUE(std::ranges::equal(key->span(), drawn_key)) << i;
    }
  }
  // A plaintext region has none to draw ahead.
  AtomKeysAhead none = AtomKeysAhead::start(open(false, "plain"), 200);
  ASSERT_TRUE(none.take(region, 1).has_value());

  // A batch sealed under keys drawn ahead opens under the keys of its slots.
  std::vector<AtomInput> atoms;
  for (int i = 0; i < 100; ++i) atoms.push_back(atom(fmt::format("ahead {}", i)));
  auto ids = write(region, atoms, "", AtomKeysAhead::start(region, atoms.size()));
  ASSERT_TRUE(ids.has_value()) << ids.error().message();
  auto stored =
      rows("SELECT id, sealed, key_slot, key_gen FROM memory_atoms_d8_cosine_enc ORDER BY id");
  ASSERT_EQ(stored.size(), atoms.size());
  auto slot_keys = read_row_atom_keys(*db, stored, 0, 2, 3);
  ASSERT_TRUE(slot_keys.has_value()) << slot_keys.error().message();
  for (std::size_t i = 0; i < stored.size(); ++i) {
    ASSERT_TRUE((*slot_keys)[i].has_value()) << i;
    auto opened = open_sealed_atom(region.region_keys->atom_wrap_key.span(), *(*slot_keys)[i],
                                   static_cast<std::uint64_t>(stored[i][0].as_integer()),
                                   stored[i][1].bytes());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_EQ(opened->text, atoms[i].text);
  }
}

TEST_F(AtomWritesTest, FailedEncryptedWriteLeavesItsSlotsTombstoned) {
  start();
  Region region = open(true);
  auto first = write(region, {atom("kept")});
  ASSERT_TRUE(first.has_value());
  // The statement after the rows fails, as an idempotency row of the caller might.
  auto failed = write(region, {atom("a"), atom("b")}, "INSERT INTO nowhere VALUES (1)");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(rows("SELECT id FROM memory_atoms_d8_cosine_enc").size(), 1u);
  auto kept = rows("SELECT id, key_slot, key_gen FROM memory_atoms_d8_cosine_enc");
  auto holds = check_row_atom_keys(*db, kept, 0, 1, 2);
  ASSERT_TRUE(holds.has_value());
  EXPECT_EQ(*holds, std::vector<bool>{true});
  // Atom ids 2 and 3 were drawn for the rolled-back batch; their slots hold no live key.
  std::size_t live = 0;
  auto lock = db->key_slot_stores().lock_atom_store();
  auto* store = lock.loaded();
  ASSERT_NE(store, nullptr);
  for (std::uint32_t slot = 0; slot < store->slot_count(); ++slot) {
    auto record = store->read_slot(slot);
    ASSERT_TRUE(record.has_value());
    if (record->is_live()) {
      ++live;
      EXPECT_EQ(record->owner_id, 1u);
    }
  }
  EXPECT_EQ(live, 1u);
}

// A large batch whose row inserts fail part way, while later atoms may still be being
// sealed, leaves no row and no live key of its own, and the next batch writes as usual.
TEST_F(AtomWritesTest, ABatchFailingPartWayThroughItsRowsLeavesNothingLive) {
  start();
  Region region = open(true);
  ASSERT_TRUE(write(region, {atom("kept")}).has_value());
  // A row already stands at the id the batch's 150th atom draws.
  auto conn = connect();
  ASSERT_TRUE(conn->execute_sql(
                      "INSERT INTO memory_atoms_d8_cosine_enc (id, region_id, kind, sealed, "
                      "key_slot, key_gen, score, confidence, access_count, immutable, created_at, "
                      "accessed_at, expires_at) SELECT 151, region_id, kind, sealed, 999999, "
                      "key_gen, score, confidence, access_count, immutable, created_at, "
                      "accessed_at, expires_at FROM memory_atoms_d8_cosine_enc WHERE id = 1")
                  .has_value());
  std::vector<AtomInput> many;
  for (int i = 0; i < 300; ++i) many.push_back(atom(fmt::format("atom number {}", i)));
  auto failed = write(region, many);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(rows("SELECT id FROM memory_atoms_d8_cosine_enc").size(), 2u);
  EXPECT_EQ(live_owners(), (std::vector<std::uint64_t>{1}));
  ASSERT_TRUE(
      conn->execute_sql("DELETE FROM memory_atoms_d8_cosine_enc WHERE id = 151").has_value());
  auto written = write(region, many);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(live_owners().size(), 301u);
}

// A batch large enough that its finished leaves go to the file beside the rest of its
// transaction, which grows the file; cancelled before its commit and rolled back, it
// leaves the file at its length and the rows as they were.
TEST_F(AtomWritesTest, ABatchCancelledAfterItsLeavesWentToTheFileLeavesTheFileAsItWas) {
  start();
  Region region = open(false);
  ASSERT_TRUE(write(region, {atom("kept")}).has_value());
  const std::uint64_t length = std::filesystem::file_size(db_path);
  std::vector<AtomInput> many;
  for (int i = 0; i < 3000; ++i) {
    many.push_back(atom(fmt::format("atom {} {}", i, std::string(1000, 'w'))));
  }
  auto batch = begin_batch(region, std::move(many));
  ASSERT_TRUE(batch.has_value()) << batch.error().message();
  auto& [session, conn, pending, ids] = **batch;
  ASSERT_TRUE(ids.has_value()) << ids.error().message();
  EXPECT_GT(std::filesystem::file_size(db_path), length);
  ASSERT_NE(conn->write_transaction(), nullptr);
  // The batch's next statement meets the request's cancellation, and the batch is rolled
  // back.
  auto next = db->with_cancellation_scope(std::make_shared<buffer::CancelFlag>(1), [&] {
    return conn->execute_sql("DELETE FROM memory_atoms_d8_cosine WHERE id = 0");
  });
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().storage_error()->kind(), StorageErrorKind::Interrupted);
  ASSERT_TRUE(conn->execute_sql("ROLLBACK").has_value());
  EXPECT_EQ(conn->write_transaction(), nullptr);
  EXPECT_EQ(std::filesystem::file_size(db_path), length);
  EXPECT_EQ(rows("SELECT id FROM memory_atoms_d8_cosine").size(), 1u);
}

TEST_F(AtomWritesTest, RefusedReservationUndoesEverySlotItTook) {
  start();
  Region region = open(true);
  ASSERT_TRUE(write(region, {atom("kept")}).has_value());
  // The next free slot's current copy already stands at the largest bindable generation.
  overwrite_free_slot_copy(kMaxBindableGeneration);
  auto refused = write(region, {atom("a"), atom("b")});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), MemoryErrorKind::Database);
  EXPECT_EQ(refused.error().message(),
            "region key store is corrupt: atom slot 1 generation exceeds the database binding "
            "range");
  EXPECT_EQ(rows("SELECT id FROM memory_atoms_d8_cosine_enc").size(), 1u);
  EXPECT_EQ(meta_value("next_atom_id"), 2);
  EXPECT_EQ(live_owners().size(), 1u);
}

// The generations of a batch's rows come from what the store wrote into its free
// slots: a free slot changed behind the store's back, even into a valid copy of its
// own, refuses the batch rather than leave rows naming a generation the slot never
// had, and the batch leaves nothing live; the next write takes other slots as usual.
TEST_F(AtomWritesTest, AFreeSlotChangedBehindTheStoreRefusesTheBatch) {
  start();
  Region region = open(true);
  ASSERT_TRUE(write(region, {atom("kept")}).has_value());
  overwrite_free_slot_copy(5);
  auto refused = write(region, {atom("a"), atom("b")});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), MemoryErrorKind::Database);
  EXPECT_EQ(refused.error().message(),
            "region key store is corrupt: atom slot 1 no longer holds the free copy this store "
            "wrote");
  EXPECT_EQ(rows("SELECT id FROM memory_atoms_d8_cosine_enc").size(), 1u);
  EXPECT_EQ(live_owners(), (std::vector<std::uint64_t>{1}));
  auto written = write(region, {atom("c"), atom("d")});
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(live_owners().size(), 3u);
}

// Keys that fail once the rows naming them are in refuse the commit with their own
// error: the commit before stays in force, no slot of the batch stays live, and the
// next batch writes as usual.
TEST_F(AtomWritesTest, KeysFailingAfterTheirRowsRefuseTheCommitAndLeaveNothingLive) {
  start();
  Region region = open(true);
  ASSERT_TRUE(write(region, {atom("kept")}).has_value());
  // The generations are foretold from what the store wrote; the slot's copy changed
  // behind it fails the keys only after the rows are in.
  overwrite_free_slot_copy(5);
  {
    auto batch = begin_batch(region, {atom("a"), atom("b")});
    ASSERT_TRUE(batch.has_value());
    auto& [session, conn, pending, ids] = **batch;
    ASSERT_TRUE(ids.has_value()) << ids.error().message();
    auto committed = conn->execute_sql("COMMIT");
    ASSERT_FALSE(committed.has_value());
    auto failed = track(pending, MemoryResult<std::vector<std::int64_t>>(
                                     std::unexpected(from_sql_error(committed.error()))));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), MemoryErrorKind::Database);
    EXPECT_EQ(failed.error().message(),
              "region key store is corrupt: atom slot 1 no longer holds the free copy this store "
              "wrote");
    (void)conn->execute_sql("ROLLBACK");
  }
  EXPECT_EQ(rows("SELECT id FROM memory_atoms_d8_cosine_enc").size(), 1u);
  EXPECT_EQ(live_owners(), (std::vector<std::uint64_t>{1}));
  auto written = write(region, {atom("c"), atom("d")});
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(rows("SELECT id FROM memory_atoms_d8_cosine_enc").size(), 3u);
  EXPECT_EQ(live_owners().size(), 3u);
}

// Staged slots hand out their generations before their keys are known written;
// settled, the keys are live and stay (settling again gives the same outcome), while a
// stage dropped unsettled waits for its write and flush and takes its keys back, leaving
// its slots free for the next write.
TEST_F(AtomWritesTest, StagedSlotsStayLiveOnceSettledAndAreUndoneWhenDropped) {
  start();
  Region region = open(true);
  ASSERT_TRUE(write(region, {atom("kept")}).has_value());
  auto requests = [](std::uint64_t first) {
    std::vector<AtomSlotRequest> out;
    for (std::uint8_t i = 0; i < 3; ++i) {
      out.push_back({first + i, keldorn::testing::test_wrapped_key(i)});
    }
    return out;
  };
  {
    auto staged = stage_atom_slots(*db, requests(10), /*flush_aside=*/true);
    ASSERT_TRUE(staged.has_value()) << staged.error().message();
    auto slots = staged->slots();
    ASSERT_TRUE(slots.has_value()) << slots.error().message();
    ASSERT_EQ(slots->size(), 3u);
    ASSERT_TRUE(staged->settle().has_value());
    EXPECT_TRUE(staged->settle().has_value());
    EXPECT_EQ(live_owners(), (std::vector<std::uint64_t>{1, 10, 11, 12}));
    auto lock = db->key_slot_stores().lock_atom_store();
    for (std::size_t i = 0; i < slots->size(); ++i) {
      auto record = lock.loaded()->read_slot((*slots)[i].slot);
      ASSERT_TRUE(record.has_value());
      EXPECT_EQ(record->owner_id, 10 + i);
      EXPECT_EQ(record->generation, (*slots)[i].generation);
    }
  }
  EXPECT_EQ(live_owners(), (std::vector<std::uint64_t>{1, 10, 11, 12}));
  std::vector<std::uint32_t> dropped_slots;
  {
    auto staged = stage_atom_slots(*db, requests(20), /*flush_aside=*/true);
    ASSERT_TRUE(staged.has_value()) << staged.error().message();
    auto slots = staged->slots();
    ASSERT_TRUE(slots.has_value());
    for (const auto& reserved : *slots) dropped_slots.push_back(reserved.slot);
  }
  EXPECT_EQ(live_owners(), (std::vector<std::uint64_t>{1, 10, 11, 12}));
  // The next write takes the slots back.
  auto reused = reserve_atom_slots(*db, requests(30));
  ASSERT_TRUE(reused.has_value()) << reused.error().message();
  std::vector<std::uint32_t> reused_slots;
  for (const auto& reserved : *reused) reused_slots.push_back(reserved.slot);
  std::sort(dropped_slots.begin(), dropped_slots.end());
  std::sort(reused_slots.begin(), reused_slots.end());
  EXPECT_EQ(reused_slots, dropped_slots);
}

// What a crash at the commit's switch leaves: the batch's keys durable beside its synced
// pages and slot, its commit record not written. A copy of the files taken there opens on
// the commit before the batch, without its rows, and the engine's recovery at open
// erases the keys no row names, so no key is left live without its atom.
TEST_F(AtomWritesTest, ACrashAtTheSwitchLeavesTheBatchOutAndItsKeysErased) {
  start();
  Region region = open(true);
  ASSERT_TRUE(write(region, {atom("kept")}).has_value());
  keldorn::testing::ScratchDir copy;
  std::vector<AtomInput> atoms;
  for (int i = 0; i < 3; ++i) atoms.push_back(atom(fmt::format("crashed {}", i)));
  {
    auto batch = begin_batch(region, std::move(atoms));
    ASSERT_TRUE(batch.has_value());
    auto& [session, conn, pending, ids] = **batch;
    ASSERT_TRUE(ids.has_value()) << ids.error().message();
    std::size_t live_at_switch = 0;
    // Runs after the keys' own step, right before the switch.
    conn->write_transaction()->before_switch.push_back([&]() -> StorageResult<void> {
      live_at_switch = live_owners().size();
      const auto from = std::filesystem::path(db_path).parent_path();
      for (const auto& entry : std::filesystem::directory_iterator(from)) {
        std::filesystem::copy_file(entry.path(), copy.file(entry.path().filename().string()));
      }
      return {};
    });
    ASSERT_TRUE(conn->execute_sql("COMMIT").has_value());
    ASSERT_TRUE(track(pending, std::move(ids)).has_value());
    EXPECT_EQ(live_at_switch, 4u);
  }
  EXPECT_EQ(rows("SELECT id FROM memory_atoms_d8_cosine_enc").size(), 4u);
  engine.reset();
  db.reset();
  db_path = copy.file(std::filesystem::path(db_path).filename().string());
  reopen_database();
  {
    auto lock = db->key_slot_stores().lock_atom_store();
    ASSERT_TRUE(lock.store(false).has_value());
  }
  EXPECT_EQ(live_owners().size(), 4u);  // the crashed batch's keys, durable
  open_memory_engine();
  EXPECT_EQ(rows("SELECT id FROM memory_atoms_d8_cosine_enc").size(), 1u);
  EXPECT_EQ(live_owners(), (std::vector<std::uint64_t>{1}));
}

// A write inside a transaction leaves its slots with the tracker while they still
// flush: they join its entries only once settle_held() or the commit has seen them
// durable. A write that fails, or a tracker dropped with its flush still held, leaves
// none of them live.
TEST_F(AtomWritesTest, HeldFlushesJoinTheTrackerOnlyOnceSettled) {
  start();
  Region region = open(true);
  ASSERT_TRUE(write(region, {atom("kept")}).has_value());
  enum class End { SettleAndCommit, Commit, Fail, Drop };
  for (End end : {End::SettleAndCommit, End::Commit, End::Fail, End::Drop}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto batch = begin_batch(region, {atom("a"), atom("b")});
    ASSERT_TRUE(batch.has_value());
    auto& [session, conn, pending, ids] = **batch;
    ASSERT_TRUE(ids.has_value()) << ids.error().message();
    EXPECT_TRUE(pending.entries().empty());
    if (end == End::SettleAndCommit) {
      ASSERT_TRUE(pending.settle_held().has_value());
      EXPECT_EQ(pending.entries().size(), 2u);
      ASSERT_TRUE(track(pending, std::move(ids)).has_value());
      ASSERT_TRUE(conn->execute_sql("COMMIT").has_value());
    } else if (end == End::Commit) {
      // The commit itself waits for the keys, right before its switch.
      ASSERT_TRUE(conn->execute_sql("COMMIT").has_value());
      ASSERT_TRUE(track(pending, std::move(ids)).has_value());
    } else if (end == End::Fail) {
      auto failed = track(pending, MemoryResult<std::vector<std::int64_t>>(
                                       std::unexpected(MemoryError::text("later step failed"))));
      ASSERT_FALSE(failed.has_value());
      EXPECT_EQ(failed.error().message(), "later step failed");
      ASSERT_TRUE(conn->execute_sql("ROLLBACK").has_value());
    } else {
      (void)conn->execute_sql("ROLLBACK");
    }
  }
  // Only the committed batches (atoms 2 to 5) hold keys beside the first atom.
  EXPECT_EQ(live_owners(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
}

// A batch too large for the free slots grows the key file by the blocks of 256 slots
// its own keys need and no more; a batch that fits in the slots left free grows nothing.
TEST_F(AtomWritesTest, AGrowingBatchGrowsTheStoreByTheBlocksItNeeds) {
  start();
  Region region = open(true);
  auto slot_count = [&] {
    auto lock = db->key_slot_stores().lock_atom_store();
    auto* store = lock.loaded();
    return store == nullptr ? 0u : store->slot_count();
  };
  auto batch = [&](std::size_t n) {
    std::vector<AtomInput> atoms;
    for (std::size_t i = 0; i < n; ++i) atoms.push_back(atom(fmt::format("atom {}", i)));
    return atoms;
  };
  // A fresh store holds 256 slots; each batch of 300 outgrows the slots left free by
  // fewer than 256.
  std::vector<std::uint32_t> counts;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(write(region, batch(300)).has_value());
    counts.push_back(slot_count());
  }
  EXPECT_EQ(counts, (std::vector<std::uint32_t>{512, 768, 1024, 1280, 1536}));
  // A single atom after the run fits in the 36 slots it left free; a batch of 600 needs
  // three blocks.
  ASSERT_TRUE(write(region, batch(1)).has_value());
  EXPECT_EQ(slot_count(), 1536u);
  ASSERT_TRUE(write(region, batch(600)).has_value());
  EXPECT_EQ(slot_count(), 2304u);
}

// A batch's growth that a crash stops after its slots went out, before the header that
// counts them: the reopened store cuts them off, keeps every key, and the batch run
// again grows it as before.
TEST_F(AtomWritesTest, AGrowthStoppedBeforeItsHeaderLeavesTheStoreAsBefore) {
  start();
  Region region = open(true);
  auto batch = [&](std::size_t n) {
    std::vector<AtomInput> atoms;
    for (std::size_t i = 0; i < n; ++i) atoms.push_back(atom(fmt::format("atom {}", i)));
    return atoms;
  };
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(write(region, batch(300)).has_value());
  const std::vector<std::uint64_t> owners = live_owners();
  ASSERT_EQ(owners.size(), 1200u);
  const std::string path = db->key_slot_stores().atom_store_path();
  const std::uintmax_t counted_length = 1024 + 1280 * 1024;
  ASSERT_EQ(std::filesystem::file_size(path), counted_length);
  // The block the fifth batch appends, uncounted.
  std::filesystem::resize_file(path, counted_length + 256 * 1024);
  reopen_database();
  open_memory_engine();
  region = open(true);
  EXPECT_EQ(std::filesystem::file_size(path), counted_length);
  EXPECT_EQ(live_owners(), owners);
  ASSERT_TRUE(write(region, batch(300)).has_value());
  EXPECT_EQ(std::filesystem::file_size(path), 1024 + 1536 * 1024);
  EXPECT_EQ(live_owners().size(), 1500u);
}

// Room made ahead of a batch grows the store only when its free slots are too few, by
// what the batch's own stage would grow it, so the stage then grows nothing; the file
// counts the new slots once the room is finished, which flushes them before the header
// that counts them. A store whose file no key has made yet is left unmade.
TEST_F(AtomWritesTest, RoomMadeAheadGrowsOnlyAStoreTooSmallForTheBatch) {
  start();
  Region region = open(true);
  auto slot_count = [&] {
    auto lock = db->key_slot_stores().lock_atom_store();
    auto* store = lock.loaded();
    return store == nullptr ? 0u : store->slot_count();
  };
  make_atom_slot_room(*db, 300).wait();
  EXPECT_FALSE(std::filesystem::exists(db->key_slot_stores().atom_store_path()));
  ASSERT_TRUE(write(region, {atom("first")}).has_value());
  ASSERT_EQ(slot_count(), 256u);
  struct Case {
    const char* name;
    std::size_t batch;
    std::uint32_t slots_after;
  };
  // 255 slots are free; each growth adds the blocks of 256 that the slots asked beyond
  // the free ones need.
  const Case cases[] = {{"fits", 200, 256},
                        {"too few free", 300, 512},
                        {"fits now", 500, 512},
                        {"three blocks short", 1200, 1280}};
  auto counted_on_disk = [&] {
    auto file = platform::File::open(db->key_slot_stores().atom_store_path(),
                                     platform::OpenOptions::read_only());
    EXPECT_TRUE(file.has_value());
    if (!file) return 0u;
    auto lock = db->key_slot_stores().lock_atom_store();
    auto* store = lock.loaded();
    EXPECT_NE(store, nullptr);
    auto count = read_atom_store_header(*file, store->file_id(), store->mac_key());
    EXPECT_TRUE(count.has_value());
    return count ? *count : 0u;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AtomSlotRoom room = make_atom_slot_room(*db, c.batch);
    room.wait();
    EXPECT_EQ(slot_count(), c.slots_after);
    room.finish();
    EXPECT_EQ(counted_on_disk(), c.slots_after);
  }
  std::vector<AtomSlotRequest> requests;
  for (std::uint64_t i = 0; i < 300; ++i) {
    requests.push_back({100 + i, keldorn::testing::test_wrapped_key(static_cast<std::uint8_t>(i))});
  }
  ASSERT_TRUE(reserve_atom_slots(*db, requests).has_value());
  EXPECT_EQ(slot_count(), 1280u);
  EXPECT_EQ(counted_on_disk(), 1280u);
}

TEST_F(AtomWritesTest, KeyBindingsHoldOnlyForTheirSlotOwnerAndGeneration) {
  start();
  Region region = open(true);
  auto ids = write(region, {atom("a"), atom("b")});
  ASSERT_TRUE(ids.has_value());
  auto stored = rows("SELECT id, key_slot, key_gen FROM memory_atoms_d8_cosine_enc ORDER BY id");
  ASSERT_EQ(stored.size(), 2u);
  std::uint32_t slot_a = static_cast<std::uint32_t>(stored[0][1].as_integer());
  std::int64_t gen_a = stored[0][2].as_integer();
  struct Case {
    std::string name;
    AtomKeyRef ref;
    bool holds;
  };
  const Case cases[] = {
      {"as written", {1, slot_a, gen_a}, true},
      {"older generation", {1, slot_a, gen_a - 1}, false},
      {"another owner", {2, slot_a, gen_a}, false},
  };
  for (const auto& c : cases) {
    auto holds = load_atom_keys(*db, std::span<const AtomKeyRef>(&c.ref, 1));
    ASSERT_TRUE(holds.has_value()) << c.name;
    EXPECT_EQ(holds->front(), c.holds) << c.name;
    auto keys = read_atom_key_slots(*db, std::span<const AtomKeyRef>(&c.ref, 1));
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(keys->front().has_value(), c.holds) << c.name;
  }
  auto selected = select_atom_key_slots(*connect(), region.region_id, region.atoms_table,
                                        std::vector<std::int64_t>{2, 99});
  ASSERT_TRUE(selected.has_value());
  ASSERT_EQ(selected->size(), 1u);
  EXPECT_EQ(selected->front().atom_id, 2);
  {
    DatabaseHandle session = engine->lock_session();
    const TombstoneRequest erase[] = {{1, slot_a, static_cast<std::uint64_t>(gen_a)}};
    ASSERT_TRUE(db->tombstone_batch(session, erase).has_value());
  }
  auto erased = check_atom_key_binding(*db, 1, stored[0][1], stored[0][2]);
  ASSERT_TRUE(erased.has_value());
  EXPECT_FALSE(erased->has_value());
  auto null_slot = check_atom_key_binding(*db, 1, sql::Value::null(), stored[0][2]);
  ASSERT_FALSE(null_slot.has_value());
  EXPECT_EQ(null_slot.error().message(), "expected integer, got Null");

  // Reopened without the side file: an empty batch still answers, any other is refused.
  reopen_database();
  std::filesystem::remove(db->key_slot_stores().atom_store_path());
  EXPECT_TRUE(load_atom_keys(*db, {}).has_value());
  auto missing = read_row_atom_keys(*db, stored, 0, 1, 2);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "atom key store is missing for a non-empty encrypted region");
}

TEST_F(AtomWritesTest, AttachReadsTheHighestAtomIdOncePerTable) {
  start();
  Region region = open(false);
  ASSERT_TRUE(write(region, {atom("a"), atom("b"), atom("c")}).has_value());
  ASSERT_NE(engine->regions().take_region("notes", std::nullopt), nullptr);
  Region again = open(false);
  EXPECT_EQ(again.max_atom_id->load(), 3u);
  auto cached = engine->with_atom_id_cache([](auto& cache) { return cache; });
  ASSERT_TRUE(cached.contains("memory_atoms_d8_cosine"));
  EXPECT_EQ(cached["memory_atoms_d8_cosine"].highest,
            (std::unordered_map<std::int64_t, std::int64_t>{{1, 3}}));
  EXPECT_EQ(cached["memory_atoms_d8_cosine"].file_id, db->file_id());
  // A row whose atoms table was never made attaches with 0 and caches an empty map.
  exec(
      "INSERT INTO memory_regions (id, name, embedding_dim, embedding_metric, model_id, "
      "encrypted, created_at) VALUES (7, 'bare', 16, 'l2', 'mock-fnv1a-bow-v1', 0, "
      "CURRENT_TIMESTAMP)");
  auto bare_id = open_plaintext_region(*engine, "bare",
                                       std::make_shared<MockEmbedder>(16, DistanceMetric::L2));
  ASSERT_TRUE(bare_id.has_value()) << bare_id.error().message();
  EXPECT_EQ(*bare_id, 7);
  EXPECT_EQ(lookup_region(*engine, "bare")->max_atom_id->load(), 0u);
  cached = engine->with_atom_id_cache([](auto& cache) { return cache; });
  ASSERT_TRUE(cached.contains("memory_atoms_d16_l2"));
  EXPECT_TRUE(cached["memory_atoms_d16_l2"].highest.empty());
}

TEST_F(AtomWritesTest, PlaintextAndSealedPayloadFiltersAgree) {
  start();
  struct Case {
    std::string_view stored;
    std::string_view filter;
  };
  const Case cases[] = {
      {R"({"p":2.5})", R"({"p":2.50})"},   {R"({"p":1})", R"({"p":1.0})"},
      {R"({"p":1e2})", R"({"p":100})"},    {R"({"a":[1,[2,3]]})", R"({"a":[[3]]})"},
      {R"({"a":{"b":1}})", R"({"a":{}})"}, {R"([1,2])", "2"},
      {R"({"t":"x"})", R"({"t":"X"})"},
  };
  auto conn = connect();
  for (const auto& c : cases) {
    std::vector<sql::Value> params{sql::Value::text(c.stored), sql::Value::text(c.filter)};
    auto sql_answer = conn->query("SELECT CAST($1 AS JSONB) @> CAST($2 AS JSONB)", params);
    ASSERT_TRUE(sql_answer.has_value()) << sql_answer.error().message();
    bool expected = sql_answer->rows[0][0].as_boolean();
    auto stored = read_engine_json(c.stored);
    auto filter = read_engine_json(c.filter);
    EXPECT_EQ(json_contains(*stored, *filter), expected) << c.stored << " @> " << c.filter;
  }
}

}  // namespace
}  // namespace keldorn::mem
