/*
 * Checks what opening an engine does to a database that is new, already set up or of an unsuitable
 * schema, and what engines over one database share. Tests that need a ready engine call start;
 * those that expect a refusal call create_database, plant a table by hand and then call
 * open_engine themselves to look at the error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/engine/tests/engine_test_support.h"
#include "keldorn-mem/open/open_engine.h"

namespace keldorn::mem {
namespace {

using testing::EngineTest;

class EngineOpenTest : public EngineTest {};

// Sorted, so that the comparison does not depend on the order in which the catalog lists its
// tables.
std::vector<std::string> memory_tables(sql::Connection& conn) {
  auto names = conn.table_names();
  EXPECT_TRUE(names.has_value());
  std::vector<std::string> out;
  for (auto& name : *names) {
    if (name.starts_with("memory_")) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(EngineOpenTest, NewDatabaseGetsTheSchemaAndTheTwoSeeds) {
  start(false);
  auto conn = connect();
  // The lists must match exactly, so a new table with the memory_ prefix fails here until it is
  // added. No atoms table appears, as no region exists yet.
  EXPECT_EQ(memory_tables(*conn),
            (std::vector<std::string>{"memory_edges", "memory_idempotency", "memory_meta",
                                      "memory_regions", "memory_similarity_edges",
                                      "memory_similarity_policies"}));
  struct IndexCase {
    std::string_view table;
    std::string_view index;
  };
  for (auto c : {IndexCase{"memory_similarity_policies", "memory_similarity_policies_region"},
                 IndexCase{"memory_similarity_edges", "memory_similarity_edges_dst"},
                 IndexCase{"memory_idempotency", "memory_idempotency_atom"}}) {
    auto schema = conn->table_schema(c.table);
    // The outer result tells whether the lookup worked, the inner one whether the table exists;
    // both are needed before the indexes are read.
    ASSERT_TRUE(schema.has_value() && schema->has_value()) << c.table;
    bool found = std::any_of((*schema)->indexes.begin(), (*schema)->indexes.end(),
                             [&](const auto& index) { return index.name == c.index; });
    EXPECT_TRUE(found) << c.index;
  }
  EXPECT_EQ(row_texts("SELECT key, value FROM memory_meta ORDER BY key"),
            (std::vector<std::string>{"Text('next_atom_id') | Integer(1)",
                                      "Text('next_region_id') | Integer(1)"}));
  // A statement added to or taken from the schema has to change this count too.
  EXPECT_EQ(memory_schema_statements().size(), 11u);
}

TEST_F(EngineOpenTest, SecondOpenChangesNothing) {
  start(false);
  // Moves the counter off its seed: if the second open seeded again, the value would be back at 1.
  exec("UPDATE memory_meta SET value = 5 WHERE key = 'next_atom_id'");
  engine.reset();
  // Read after the engine is gone and before the next one opens, so an equal number afterwards
  // means that opening committed nothing.
  std::uint64_t before = commit_generation();
  open_memory_engine();
  EXPECT_EQ(commit_generation(), before);
  EXPECT_EQ(meta_value("next_atom_id"), 5);
  EXPECT_EQ(meta_value("next_region_id"), 1);
}

TEST_F(EngineOpenTest, RegionsTableOfTheEarlierGenerationIsRefused) {
  create_database(false);
  // This table has no encrypted, rsk_slot or rsk_gen column, and it exists before any engine has
  // opened the database.
  exec(
      "CREATE TABLE memory_regions (id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL, "
      "embedding_dim INTEGER NOT NULL, embedding_metric TEXT NOT NULL, model_id TEXT NOT NULL, "
      "created_at TIMESTAMP NOT NULL, metadata JSONB)");
  auto opened = open_engine(db);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), MemoryErrorKind::Message);
  EXPECT_EQ(opened.error().message(),
            "incompatible memory schema (pre-region-erasure): recreate the database or export "
            "and reimport its memories");
}

TEST_F(EngineOpenTest, OpenChecksTheCursorIndexOfEncryptedAtomsTables) {
  create_database(false);
  exec(
      "CREATE TABLE memory_atoms_d4_l2_enc (id INTEGER PRIMARY KEY, region_id INTEGER NOT "
      "NULL, key_slot INTEGER, key_gen INTEGER)");
  // The index has the expected name but its columns are the wrong way round, so a check by name
  // alone would let it pass.
  exec("CREATE INDEX memory_atoms_d4_l2_enc_ri ON memory_atoms_d4_l2_enc (id, region_id)");
  auto opened = open_engine(db);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(),
            "atom cursor index 'memory_atoms_d4_l2_enc_ri' must cover (region_id, id) without a "
            "predicate");
}

// A reranker that can be told apart by its model id and nothing else; it scores nothing and
// returns an empty list.
class FixedReranker final : public Reranker {
 public:
  explicit FixedReranker(std::string id) : id_(std::move(id)) {}
  std::string_view model_id() const override { return id_; }
  ScoresResult rerank_interruptible(std::string_view, std::span<const std::string_view>,
                                    CancelFlag) const override {
    return std::vector<float>{};
  }

 private:
  std::string id_;
};

TEST_F(EngineOpenTest, AttachRerankerKeepsTheLastWithKTwenty) {
  start(false);
  EXPECT_FALSE(engine->reranker().has_value());
  auto first = std::make_shared<FixedReranker>("first");
  // After the move below the engine holds the sole strong reference, so the weak pointer shows
  // whether replacing the reranker let the first one go.
  std::weak_ptr<FixedReranker> first_weak = first;
  engine->attach_reranker(std::move(first));
  engine->attach_reranker(std::make_shared<FixedReranker>("second"));
  auto slot = engine->reranker();
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->reranker->model_id(), "second");
  // The attach calls pass no k, so this is the value the engine fills in.
  EXPECT_EQ(slot->k, 20.0f);
  EXPECT_TRUE(first_weak.expired());
}

TEST_F(EngineOpenTest, EnginesOverOneDatabaseShareTheirLocks) {
  start(false);
  auto other = open_engine(db);
  ASSERT_TRUE(other.has_value()) << other.error().message();
  // Compares addresses: both engines must use the very same lock object, since two equal ones
  // would not exclude each other.
  EXPECT_EQ(&engine->locks(), &(*other)->locks());
  auto held = engine->lock_session();
  EXPECT_FALSE(engine->locks().session_lock.try_lock());
  held.release();
  // A successful try_lock leaves the lock held by the test, so it is unlocked by hand.
  ASSERT_TRUE(engine->locks().session_lock.try_lock());
  engine->locks().session_lock.unlock();
}

// Only "no such file" makes a key file absent: a lookup that fails otherwise (here a
// store name too long for the file system) fails the open instead of skipping a repair.
TEST_F(EngineOpenTest, KeyFileLookupFailureFailsTheOpen) {
  create_database(true);
  db.reset();
  // The name is 243 characters long, which fits the usual limit of 255 bytes but leaves just 12
  // for whatever a store file adds to it.
  std::string long_path = dir.file(std::string(240, 'm') + ".db");
  std::filesystem::rename(db_path, long_path);
  DatabaseBuilder b(long_path);
  b.options().argon2_preset = 0;
  b.options().region_keys = true;
  b.options().audit_enabled = false;
  // The key file stays under the old, short path and is named outright, so the database itself
  // opens and the failure comes from the engine's open.
  b.options().key_file_path = db_path + ".keldorn-keys";
  b.set_passphrase(testing::kPassphrase);
  auto opened = std::move(b).open_database();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  auto engine_opened = open_engine(*opened);
  ASSERT_FALSE(engine_opened.has_value());
  EXPECT_EQ(engine_opened.error().kind(), MemoryErrorKind::Database);
  ASSERT_NE(engine_opened.error().storage_error(), nullptr);
  EXPECT_EQ(engine_opened.error().storage_error()->kind(), StorageErrorKind::Io);
  EXPECT_TRUE(engine_opened.error().message().starts_with("I/O error: "))
      << engine_opened.error().message();
}

TEST(NowMicrosTest, IsAfter2020) {
  // The bound is the start of 2020 in microseconds, so a clock that returned seconds or
  // milliseconds would fall far below it.
  EXPECT_GT(now_micros(), 1577836800000000);
}

}  // namespace
}  // namespace keldorn::mem
