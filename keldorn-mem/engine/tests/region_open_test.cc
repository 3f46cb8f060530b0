/*
 * Drives the opening, lookup, inspection and revalidation of memory regions through an engine, and
 * the decoding of one stored region row. Each engine test calls start() first and then compares
 * places that must agree: the memory_regions row, the engine's registry of attached regions and,
 * for encrypted regions, the live key slots. Where the stored row has to be judged without a
 * registry entry, a test opens a second engine over the same db, whose registry starts empty.
 * Other tests edit rows with SQL or erase a key to put these places out of step, then check the
 * error that follows. The decoding test works on hand-built values and needs no engine.
 */
#include "keldorn-mem/engine/region_open.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/tests/engine_test_support.h"
#include "keldorn-mem/open/open_engine.h"

namespace keldorn::mem {
namespace {

using testing::EngineTest;

// An embedder of any dimension, metric and model id, for the checks of open_region.
class LabelledEmbedder final : public Embedder {
 public:
  // A dim of 0 builds the inner mock with 1 while dim() still reports 0, so labelled(0) can reach
  // the dimension check of the open functions. For other dims the two agree.
  LabelledEmbedder(std::uint64_t dim, DistanceMetric metric, std::string model)
      : inner_(dim == 0 ? 1 : dim, metric), dim_(dim), model_(std::move(model)) {}
  std::uint64_t dim() const override { return dim_; }
  DistanceMetric metric() const override { return inner_.metric(); }
  // The view points into model_ and lasts only as long as this embedder. The label is handed out
  // untrimmed, so ' m1 ' reaches the code under test with its spaces.
  std::string_view model_id() const override { return model_; }
  // Vectors come from the inner mock whatever the label says: two embedders that differ only in
  // model id embed alike, and only the label can tell them apart.
  EmbeddingResult embed_passages_interruptible(std::span<const std::string_view> texts,
                                               CancelFlag flag) const override {
    return inner_.embed_passages_interruptible(texts, flag);
  }
  EmbeddingResult embed_queries_interruptible(std::span<const std::string_view> texts,
                                              CancelFlag flag) const override {
    return inner_.embed_queries_interruptible(texts, flag);
  }

 private:
  MockEmbedder inner_;
  std::uint64_t dim_;
  std::string model_;
};

// The defaults are acceptable values, so a case spells out just what it varies: labelled(65536) is
// wrong in its dimension alone.
std::shared_ptr<const Embedder> labelled(std::uint64_t dim, std::string model = "m1",
                                         DistanceMetric metric = DistanceMetric::Cosine) {
  return std::make_shared<LabelledEmbedder>(dim, metric, std::move(model));
}

class RegionOpenTest : public EngineTest {};

// Each bad embedder must be refused with the same message on the plaintext and the encrypted path,
// and none of the ten attempts may leave a trace in the id counter.
TEST_F(RegionOpenTest, EmbedderChecksComeFirst) {
  start();
  struct Case {
    std::shared_ptr<const Embedder> embedder;
    std::string_view error;
  };
  // The label is trimmed before it is judged, and placeholders match in any case: two spaces count
  // as empty, and ' UNKNOWN ' is reported as 'UNKNOWN', its spaces gone but its case kept. 65536
  // is the first dimension past the limit.
  const Case cases[] = {
      {labelled(0), "embedding dimension must be at least 1, got 0"},
      {labelled(65536), "embedding dimension must be between 1 and 65535, got 65536"},
      {labelled(8, "  "), "model id must not be empty"},
      {labelled(8, "Default"),
       "model id 'Default' is a placeholder; supply the embedder's stable model id"},
      {labelled(8, " UNKNOWN "),
       "model id 'UNKNOWN' is a placeholder; supply the embedder's stable model id"},
  };
  for (const auto& c : cases) {
    for (bool encrypted : {false, true}) {
      auto opened = encrypted ? open_encrypted_region(*engine, "notes", c.embedder)
                              : open_plaintext_region(*engine, "notes", c.embedder);
      ASSERT_FALSE(opened.has_value()) << c.error;
      EXPECT_EQ(opened.error().message(), c.error);
    }
  }
  // The counter still stands at its first id. A refused embedder must not use one up, unlike an
  // encrypted create that fails later, on its table.
  EXPECT_EQ(meta_value("next_region_id"), 1);
}

TEST_F(RegionOpenTest, CreateStoresTheTrimmedModelAndFoldedName) {
  start();
  auto id = open_plaintext_region(*engine, "Notes", labelled(8, " m1 "));
  // The streamed part is evaluated only when the assertion fails, so error() is not read from a
  // successful result.
  ASSERT_TRUE(id.has_value()) << id.error().message();
  EXPECT_EQ(*id, 1);
  // The text form pins the type of each column as well as its value. A plaintext region owns no
  // key slot, so rsk_slot and rsk_gen must be Null, not 0.
  EXPECT_EQ(row_texts("SELECT id, name, embedding_dim, embedding_metric, model_id, encrypted, "
                      "rsk_slot, rsk_gen, metadata FROM memory_regions"),
            (std::vector<std::string>{
                "Integer(1) | Text('notes') | Integer(8) | Text('cosine') | Text('m1') | "
                "Integer(0) | Null | Null | Null"}));
  // The same name in another case reaches the attached region without any write.
  std::uint64_t before = commit_generation();
  auto again = open_plaintext_region(*engine, "notes", labelled(8, "m1"));
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(*again, 1);
  // Equal ids alone would not show that the second open wrote nothing; the unchanged commit
  // generation does.
  EXPECT_EQ(commit_generation(), before);
  EXPECT_EQ(engine->regions().size(), 1u);
  auto region = lookup_region(*engine, "notes");
  ASSERT_TRUE(region.has_value());
  // The table is named after dimension and metric, not after the region; the encrypted counterpart
  // adds _enc.
  EXPECT_EQ(region->atoms_table, "memory_atoms_d8_cosine");
  EXPECT_FALSE(region->encrypted());
}

// An attached region is checked against its registry entry, an unattached one against its stored
// row. The two paths word a wrong encryption mode differently: 'already attached with' for the
// entry, 'exists with ... requested' for the row.
TEST_F(RegionOpenTest, MismatchesAgainstTheEntryAndTheRow) {
  start();
  ASSERT_TRUE(open_plaintext_region(*engine, "notes", labelled(8, "A")).has_value());
  struct Case {
    std::shared_ptr<const Embedder> embedder;
    bool encrypted;
    std::string_view error;
  };
  // Each case departs from the attached region (8 dimensions, cosine, 'A', plaintext) in one
  // property, so its message shows which check fired.
  const Case attached[] = {
      {labelled(16, "A"), false, "region 'notes' exists with dim 8, embedder has dim 16"},
      {labelled(8, "A", DistanceMetric::L2), false,
       "region 'notes' exists with metric cosine, embedder has l2"},
      {labelled(8, "B"), false,
       "region 'notes' exists for model 'A', requested 'B'; if its vectors really came from 'B' "
       "and only the label is wrong, call reclassify_region, and if they came from 'A' and you "
       "want 'B', call reembed_region"},
      {labelled(8, "A"), true, "region 'notes' already attached with encrypted=false"},
  };
  for (const auto& c : attached) {
    auto opened = c.encrypted ? open_encrypted_region(*engine, "notes", c.embedder)
                              : open_plaintext_region(*engine, "notes", c.embedder);
    ASSERT_FALSE(opened.has_value()) << c.error;
    EXPECT_EQ(opened.error().message(), c.error);
  }
  // A second engine has no entry: the row itself is checked.
  auto other = open_engine(db);
  ASSERT_TRUE(other.has_value());
  auto mode = open_encrypted_region(**other, "notes", labelled(8, "A"));
  ASSERT_FALSE(mode.has_value());
  EXPECT_EQ(mode.error().message(),
            "region 'notes' exists with encrypted=false, requested encrypted=true");
  // 'NOTES' must fold to the stored 'notes' here too. Without that the row would be missed and a
  // second region created instead of a ModelMismatch.
  auto model = open_plaintext_region(**other, "NOTES", labelled(8, "B"));
  ASSERT_FALSE(model.has_value());
  EXPECT_EQ(model.error().kind(), MemoryErrorKind::ModelMismatch);
}

// The key's place is recorded twice, in the region's row and in the list of live slots. Both must
// name the same slot and generation, because a row whose generation differs from its slot's is
// later treated as forgotten.
TEST_F(RegionOpenTest, EncryptedRegionGetsItsKeySlotAndCursorTable) {
  start();
  auto id = open_encrypted_region(*engine, "vault", mock());
  ASSERT_TRUE(id.has_value()) << id.error().message();
  auto stored = rows("SELECT encrypted, rsk_slot, rsk_gen FROM memory_regions WHERE id = $1",
                     {sql::Value::integer(*id)});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][0].as_integer(), 1);
  auto live = db->list_live_region_slots();
  ASSERT_TRUE(live.has_value());
  ASSERT_EQ(live->size(), 1u);
  EXPECT_EQ((*live)[0].region_id, static_cast<std::uint64_t>(*id));
  EXPECT_EQ((*live)[0].slot, static_cast<std::uint32_t>(stored[0][1].as_integer()));
  EXPECT_EQ((*live)[0].generation, static_cast<std::uint64_t>(stored[0][2].as_integer()));
  auto region = lookup_region(*engine, "vault");
  ASSERT_TRUE(region.has_value());
  EXPECT_TRUE(region->encrypted());
  EXPECT_EQ(region->atoms_table, "memory_atoms_d8_cosine_enc");
  EXPECT_EQ(region->region_keys->atom_wrap_key.size(), 32u);
  EXPECT_EQ(region->region_keys->identity_mac_key.size(), 32u);
  // Attached afresh, the stored key unlocks into the same sub-keys.
  ASSERT_NE(engine->regions().take_region("vault", std::nullopt), nullptr);
  ASSERT_TRUE(open_encrypted_region(*engine, "vault", mock()).has_value());
  auto again = lookup_region(*engine, "vault");
  ASSERT_TRUE(again.has_value());
  // The first handle outlives its registry entry and still holds its keys, so the two sets can be
  // compared. A difference would mean that the second open had made new keys instead of unlocking
  // the stored one.
  EXPECT_EQ(again->region_keys->atom_wrap_key.view(), region->region_keys->atom_wrap_key.view());
}

// The prepared table lacks the key columns, so the create fails after an id has been taken.
// Afterwards there may be no row, no live slot and no registry entry, since a leftover slot would
// hold a key for a region that does not exist.
TEST_F(RegionOpenTest, FailedEncryptedCreateUsesUpItsIdAndErasesItsSlot) {
  start();
  // The atoms table of the request exists in the shape before per-atom keys.
  exec(
      "CREATE TABLE memory_atoms_d8_cosine_enc (id INTEGER PRIMARY KEY, region_id INTEGER, "
      "sealed BLOB)");
  auto failed = open_encrypted_region(*engine, "vault", mock());
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message().find("missing key_slot/key_gen"), std::string::npos);
  EXPECT_TRUE(rows("SELECT id FROM memory_regions").empty());
  // The id is not given back: 1 was spent on the failed create, the counter stands at 2, and the
  // plaintext region below gets 2.
  EXPECT_EQ(meta_value("next_region_id"), 2);
  auto live = db->list_live_region_slots();
  ASSERT_TRUE(live.has_value());
  EXPECT_TRUE(live->empty());
  EXPECT_EQ(engine->regions().size(), 0u);
  auto plain = open_plaintext_region(*engine, "notes", mock());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, 2);
}

// With start(false) region keys are disabled. The storage layer's refusal travels inside a
// Database error, so the outer kind does not tell the cause; storage_error() does.
TEST_F(RegionOpenTest, EncryptedRegionNeedsRegionKeys) {
  start(false);
  auto refused = open_encrypted_region(*engine, "vault", mock());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), MemoryErrorKind::Database);
  EXPECT_EQ(refused.error().storage_error()->kind(), StorageErrorKind::RegionKeysDisabled);
}

// Erasing the key leaves the region's row behind. The second open therefore finds the name taken
// by a region without a key and reports RegionForgotten, where a missing row would have led to a
// new region.
TEST_F(RegionOpenTest, ErasedRegionKeyDropsTheEntryAndForgetsTheRegion) {
  start();
  auto id = open_encrypted_region(*engine, "vault", mock());
  ASSERT_TRUE(id.has_value()) << id.error().message();
  auto stored = rows("SELECT rsk_slot, rsk_gen FROM memory_regions WHERE id = $1",
                     {sql::Value::integer(*id)});
  {
    // The session keeps the engine's session lock while it lives, so this block ends it before the
    // region is opened again.
    DatabaseHandle session = engine->lock_session();
    auto erased = db->forget_region_key(
        session, static_cast<std::uint32_t>(stored[0][0].as_integer()),
        static_cast<std::uint64_t>(*id), static_cast<std::uint64_t>(stored[0][1].as_integer()));
    ASSERT_TRUE(erased.has_value()) << erased.error().message();
    // The hook took the entry; its retired form waits in the session's list.
    EXPECT_EQ(engine->regions().size(), 0u);
    EXPECT_EQ(session.pending_work().size(), 1u);
  }
  auto again = open_encrypted_region(*engine, "vault", mock());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), MemoryErrorKind::RegionForgotten);
  EXPECT_EQ(again.error().message(),
            "region 'vault' has been forgotten: its content key was cryptographically erased");
}

// Covers an open that meets a registry entry whose key is already gone: being attached must not be
// enough to succeed, because the key slot is checked as well.
TEST_F(RegionOpenTest, AttachedEncryptedRegionWithAnErasedKeyIsEvicted) {
  start();
  auto id = open_encrypted_region(*engine, "vault", mock());
  ASSERT_TRUE(id.has_value());
  auto stored = rows("SELECT rsk_slot, rsk_gen FROM memory_regions WHERE id = $1",
                     {sql::Value::integer(*id)});
  {
    DatabaseHandle session(db);
    ASSERT_TRUE(db->forget_region_key(session,
                                      static_cast<std::uint32_t>(stored[0][0].as_integer()),
                                      static_cast<std::uint64_t>(*id),
                                      static_cast<std::uint64_t>(stored[0][1].as_integer()))
                    .has_value());
  }
  // The hook took the entry; put one back as if the erasure had not been heard.
  RegionEntry entry;
  // The entry agrees with mock() in model, dimension and region id, and its region_keys is not
  // null, so it passes for an attached encrypted region. Any mismatch here would bring a different
  // error and hide the check of the key slot.
  entry.embedder = mock();
  entry.model_id = std::make_shared<const std::string>(MockEmbedder::kModelId);
  entry.region_id = *id;
  entry.dim = 8;
  entry.region_keys = std::make_shared<const RegionKeys>();
  engine->regions().insert("vault", entry);
  auto again = open_encrypted_region(*engine, "vault", mock());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), MemoryErrorKind::RegionForgotten);
  // The refused open also has to remove the stale entry, or later lookups would go on handing out
  // a region whose key is erased.
  EXPECT_EQ(engine->regions().size(), 0u);
}

TEST_F(RegionOpenTest, InspectReadsTheStoredRowWithoutAttaching) {
  start();
  auto none = inspect_region(*engine, "Notes");
  ASSERT_TRUE(none.has_value()) << none.error().message();
  // The answer has two layers: the outer one tells whether the read worked, the inner one whether
  // a row exists. An unknown name is a successful read with nothing in it.
  EXPECT_FALSE(none->has_value());

  // The two regions differ in dimension, metric, model and encryption, so a row mistaken for the
  // other shows up in each compared field.
  ASSERT_TRUE(
      open_plaintext_region(*engine, "notes", labelled(16, "m2", DistanceMetric::L2)).has_value());
  auto vault = open_encrypted_region(*engine, "vault", mock());
  ASSERT_TRUE(vault.has_value()) << vault.error().message();
  // A second engine has nothing attached: inspecting leaves its registry empty.
  auto other = open_engine(db);
  ASSERT_TRUE(other.has_value());
  struct Case {
    std::string_view name;
    std::uint16_t dim;
    EmbeddingMetric metric;
    std::string_view model_id;
    bool encrypted;
  };
  const Case cases[] = {
      {"NOTES", 16, EmbeddingMetric::L2, "m2", false},
      {"Vault", 8, EmbeddingMetric::Cosine, MockEmbedder::kModelId, true},
  };
  for (const auto& c : cases) {
    auto row = inspect_region(**other, c.name);
    ASSERT_TRUE(row.has_value()) << c.name << ": " << row.error().message();
    ASSERT_TRUE(row->has_value()) << c.name;
    EXPECT_EQ((*row)->dim, c.dim) << c.name;
    EXPECT_EQ((*row)->metric, c.metric) << c.name;
    EXPECT_EQ((*row)->model_id, c.model_id) << c.name;
    EXPECT_EQ((*row)->encrypted, c.encrypted) << c.name;
    EXPECT_EQ((*row)->rsk_slot.has_value(), c.encrypted) << c.name;
  }
  EXPECT_EQ((*other)->regions().size(), 0u);
  // The row exists but this engine has no entry for it, hence RegionNotAttached and not
  // RegionNotFound. Had the inspection attached the region, the lookup would have succeeded.
  EXPECT_EQ(lookup_region(**other, "vault").error().kind(), MemoryErrorKind::RegionNotAttached);
}

TEST_F(RegionOpenTest, InspectRefusesAnEncryptedRowWhoseKeyIsNotLive) {
  start();
  struct Case {
    std::string_view name;
    // Leaves the region's row pointing at no live key of its own.
    std::function<void(std::int64_t id, std::uint32_t slot, std::uint64_t generation)> damage;
  };
  // Four ways to leave a row without a live key: the key is erased, the row loses its slot or its
  // generation, or it names a generation its slot does not hold. In the last case a stored
  // generation of 1 becomes 2 while the slot still holds 1.
  const Case cases[] = {
      {"erased",
       [&](std::int64_t id, std::uint32_t slot, std::uint64_t generation) {
         DatabaseHandle session = engine->lock_session();
         // ASSERT leaves only this lambda, not the test. If the erasure failed, the loop would go
         // on and the inspection below would fail too.
         ASSERT_TRUE(
             db->forget_region_key(session, slot, static_cast<std::uint64_t>(id), generation)
                 .has_value());
       }},
      {"no_slot",
       [&](std::int64_t id, std::uint32_t, std::uint64_t) {
         exec(fmt::format("UPDATE memory_regions SET rsk_slot = NULL WHERE id = {}", id));
       }},
      {"no_generation",
       [&](std::int64_t id, std::uint32_t, std::uint64_t) {
         exec(fmt::format("UPDATE memory_regions SET rsk_gen = NULL WHERE id = {}", id));
       }},
      {"other_generation",
       [&](std::int64_t id, std::uint32_t, std::uint64_t generation) {
         exec(fmt::format("UPDATE memory_regions SET rsk_gen = {} WHERE id = {}", generation + 1,
                          id));
       }},
  };
  for (const auto& c : cases) {
    // Each case opens a region under its own name, so damage done to one row cannot decide the
    // result of the next.
    auto id = open_encrypted_region(*engine, c.name, mock());
    ASSERT_TRUE(id.has_value()) << c.name << ": " << id.error().message();
    auto stored = rows("SELECT rsk_slot, rsk_gen FROM memory_regions WHERE id = $1",
                       {sql::Value::integer(*id)});
    ASSERT_EQ(stored.size(), 1u) << c.name;
    c.damage(*id, static_cast<std::uint32_t>(stored[0][0].as_integer()),
             static_cast<std::uint64_t>(stored[0][1].as_integer()));
    // The SQL edits bypass the engine, which still has the region attached. The refusal must
    // therefore come from the stored row and its key slot, not from the registry entry.
    auto row = inspect_region(*engine, c.name);
    ASSERT_FALSE(row.has_value()) << c.name;
    EXPECT_EQ(row.error().kind(), MemoryErrorKind::RegionForgotten) << c.name;
    EXPECT_EQ(row.error().message(),
              fmt::format("region '{}' has been forgotten: its content key was "
                          "cryptographically erased",
                          c.name));
  }
}

// A lookup that finds no entry still has to consult the database: without a row the region is not
// found, with a row it is merely not attached. The rest takes one handle and changes the row
// underneath it.
TEST_F(RegionOpenTest, LookupAndRevalidation) {
  start();
  auto unknown = lookup_region(*engine, "nowhere");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), MemoryErrorKind::RegionNotFound);
  ASSERT_TRUE(open_plaintext_region(*engine, "notes", mock()).has_value());
  auto other = open_engine(db);
  ASSERT_TRUE(other.has_value());
  auto unattached = lookup_region(**other, "notes");
  ASSERT_FALSE(unattached.has_value());
  EXPECT_EQ(unattached.error().kind(), MemoryErrorKind::RegionNotAttached);

  auto region = lookup_region(*engine, "notes");
  ASSERT_TRUE(region.has_value());
  auto conn = connect();
  EXPECT_TRUE(revalidate_region(*engine, *conn, *region, "notes").has_value());

  struct Case {
    std::string_view change;
    std::string_view undo;
    std::string_view error;
  };
  // A changed name or encryption flag counts as not found, a changed model as re-embedded while in
  // use. The two metadata marks differ only in their phase: 'vectors' beside the old model is an
  // interrupted move, whereas 'repair' beside the old model contradicts the row, which should by
  // then name 'm2'.
  const Case cases[] = {
      {"UPDATE memory_regions SET name = 'other' WHERE id = 1",
       "UPDATE memory_regions SET name = 'notes' WHERE id = 1",
       "region 'notes' not found (call create_region first)"},
      {"UPDATE memory_regions SET encrypted = 1 WHERE id = 1",
       "UPDATE memory_regions SET encrypted = 0 WHERE id = 1",
       "region 'notes' not found (call create_region first)"},
      {"UPDATE memory_regions SET model_id = 'm2' WHERE id = 1",
       "UPDATE memory_regions SET model_id = 'mock-fnv1a-bow-v1' WHERE id = 1",
       "region 'notes' was re-embedded to 'm2' (8 dim) while this handle was in use; re-attach "
       "it before reading or writing again"},
      {"UPDATE memory_regions SET metadata = CAST('{\"reembed_to_model\":\"m2\","
       "\"reembed_to_dim\":8,\"reembed_to_metric\":\"cosine\",\"reembed_done_through\":0,"
       "\"reembed_phase\":\"vectors\"}' AS JSONB) WHERE id = 1",
       "UPDATE memory_regions SET metadata = NULL WHERE id = 1",
       "region 'notes' stopped during re-embedding to 'm2'; resume reembed_region before using it"},
      {"UPDATE memory_regions SET metadata = CAST('{\"reembed_to_model\":\"m2\","
       "\"reembed_to_dim\":8,\"reembed_to_metric\":\"cosine\",\"reembed_done_through\":0,"
       "\"reembed_phase\":\"repair\"}' AS JSONB) WHERE id = 1",
       "UPDATE memory_regions SET metadata = NULL WHERE id = 1",
       "memory region 1 has a repair mark that disagrees with its stored provenance"},
      {"DELETE FROM memory_regions WHERE id = 1", "",
       "region 'notes' not found (call create_region first)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    exec(c.change);
    // Opened after the change, so the read cannot rest on an earlier view of the row. The handle
    // in region stays the one taken before.
    auto fresh = connect();
    auto checked = revalidate_region(*engine, *fresh, *region, "notes");
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message(), c.error);
    // Restoring the row lets the next case start from one that matches the handle. The deletion
    // has no undo and must stay last.
    if (!c.undo.empty()) exec(c.undo);
  }
  // A RegionNotFound takes out the entry that still carries the id, and only that one.
  evict_region_on_not_found(*engine, "notes", 99, MemoryErrorKind::RegionNotFound);
  EXPECT_EQ(engine->regions().size(), 1u);
  // The id is right but the kind of error is not, so the entry stays. The id check above matters
  // when a name has been attached anew: a late error about the old region must not evict its
  // successor.
  evict_region_on_not_found(*engine, "notes", 1, MemoryErrorKind::RegionForgotten);
  EXPECT_EQ(engine->regions().size(), 1u);
  evict_region_on_not_found(*engine, "notes", 1, MemoryErrorKind::RegionNotFound);
  EXPECT_EQ(engine->regions().size(), 0u);
  // The handle taken before still answers, but its cache slot is empty.
  EXPECT_EQ(region->region_id, 1);
  EXPECT_EQ(region->sealed_cache->state, nullptr);
}

TEST_F(RegionOpenTest, EncryptedRevalidationFollowsTheKeySlot) {
  start();
  auto id = open_encrypted_region(*engine, "vault", mock());
  ASSERT_TRUE(id.has_value());
  auto region = lookup_region(*engine, "vault");
  ASSERT_TRUE(region.has_value());
  EXPECT_TRUE(revalidate_region(*engine, *connect(), *region, "vault").has_value());
  // Only the row moves; the slot keeps its generation and the handle the old one. Revalidation
  // answers RegionNotFound here, while inspect_region reports the same damage as RegionForgotten.
  exec("UPDATE memory_regions SET rsk_gen = rsk_gen + 1");
  auto moved = revalidate_region(*engine, *connect(), *region, "vault");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().kind(), MemoryErrorKind::RegionNotFound);
  // Put back so that the missing key file is the only possible cause of the next failure.
  exec("UPDATE memory_regions SET rsk_gen = rsk_gen - 1");
  // Without the key file the region is not found, never an I/O error.
  std::filesystem::remove(db->key_slot_stores().region_store_path());
  auto gone = revalidate_region(*engine, *connect(), *region, "vault");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind(), MemoryErrorKind::RegionNotFound);
}

TEST(RegionRowTest, DecodeChecksEachColumn) {
  using sql::Value;
  // Fills in id 3, model 'm' and encrypted 1, in the column order the decoder expects. Rows with
  // encrypted 1 and a null slot still decode, so that combination is not the decoder's to refuse;
  // inspect_region does it.
  auto row = [](Value dim, Value metric, Value slot, Value gen) {
    return std::vector<Value>{Value::integer(3), dim,  metric, Value::text("m"),
                              Value::integer(1), slot, gen};
  };
  struct Case {
    std::string_view name;
    std::vector<Value> values;
    std::string_view error;  // empty: decodes
  };
  // Limits are tried from both sides: 65535 and 4294967295 are the largest unsigned 16-bit and
  // 32-bit values and decode, while one more is refused. So is -1, which a bare cast would turn
  // into exactly those largest values. Metric names are case-sensitive, and a value of the wrong
  // type is quoted in the error.
  const Case cases[] = {
      {"dim 65535", row(Value::integer(65535), Value::text("l2"), Value::null(), Value::null()),
       ""},
      {"dim 65536", row(Value::integer(65536), Value::text("l2"), Value::null(), Value::null()),
       "stored embedding_dim out of range"},
      {"dim -1", row(Value::integer(-1), Value::text("l2"), Value::null(), Value::null()),
       "stored embedding_dim out of range"},
      {"Cosine", row(Value::integer(8), Value::text("Cosine"), Value::null(), Value::null()),
       "unknown stored metric 'Cosine'"},
      {"slot max",
       row(Value::integer(8), Value::text("l2"), Value::integer(4294967295), Value::integer(0)),
       ""},
      {"slot over",
       row(Value::integer(8), Value::text("l2"), Value::integer(4294967296), Value::integer(0)),
       "rsk_slot out of range"},
      {"slot negative",
       row(Value::integer(8), Value::text("l2"), Value::integer(-1), Value::integer(0)),
       "rsk_slot out of range"},
      {"slot text", row(Value::integer(8), Value::text("l2"), Value::text("1"), Value::null()),
       "expected integer rsk_slot, got Text('1')"},
      {"gen negative",
       row(Value::integer(8), Value::text("l2"), Value::integer(1), Value::integer(-1)),
       "key generation out of range"},
      {"gen real", row(Value::integer(8), Value::text("l2"), Value::null(), Value::real(1.5)),
       "expected integer key generation, got Real(1.5)"},
      {"short", {Value::integer(1)}, "region row has 1 columns, expected 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_region_row(c.values);
    if (c.error.empty()) {
      EXPECT_TRUE(decoded.has_value()) << decoded.error().message();
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().message(), c.error);
    }
  }
  // The flag is not read as 'nonzero means true': 2 is an error that names the value.
  auto flag = stored_encrypted_flag(Value::integer(2));
  ASSERT_FALSE(flag.has_value());
  EXPECT_EQ(flag.error().message(), "stored encrypted must be INTEGER 0 or 1, got Integer(2)");
}

}  // namespace
}  // namespace keldorn::mem
