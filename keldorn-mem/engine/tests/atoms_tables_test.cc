/*
 * Pins down how atoms tables are named, declared and indexed, and how ids are handed out from
 * memory_meta. The name and DDL functions are compared as exact strings without a database. The
 * other tests first set up a database with start() or create_database(), call create_atoms_table,
 * ensure_atom_cursor_index or next_meta_id on a connection, and then read the outcome back through
 * the table schema, the commit generation, the stored value or the error message.
 */
#include "keldorn-mem/engine/atoms_tables.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "keldorn-mem/engine/tests/engine_test_support.h"

namespace keldorn::mem {
namespace {

using testing::EngineTest;

class AtomsTablesTest : public EngineTest {
 protected:
  // Lists only indexes whose names begin with the table's name, sorted so they can be compared
  // with a literal list. A missing table records a failure and gives an empty list.
  std::vector<std::string> index_names(std::string_view table) {
    auto conn = connect();
    auto schema = conn->table_schema(table);
    EXPECT_TRUE(schema.has_value() && schema->has_value()) << table;
    std::vector<std::string> names;
    if (schema && *schema) {
      for (const auto& index : (*schema)->indexes) {
        if (index.name.starts_with(table)) names.push_back(index.name);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The pointer leads into `schema` and is good only while that object lives, so callers keep the
  // schema in a local. Null when no index has the name.
  const sql::IndexDef* index(const sql::TableSchema& schema, std::string_view name) {
    for (const auto& i : schema.indexes) {
      if (i.name == name) return &i;
    }
    return nullptr;
  }
};

TEST(AtomsTableNameTest, NamesAndTheirParse) {
  EXPECT_EQ(atoms_table_name(384, EmbeddingMetric::Cosine, false), "memory_atoms_d384_cosine");
  EXPECT_EQ(atoms_table_name(1024, EmbeddingMetric::L2, true), "memory_atoms_d1024_l2_enc");
  EXPECT_EQ(atoms_table_name(8, EmbeddingMetric::InnerProduct, false), "memory_atoms_d8_inner");
  EXPECT_EQ(parse_atoms_table_name("memory_atoms_d1024_l2_enc"),
            (AtomsTableKind{1024, EmbeddingMetric::L2, true}));
  EXPECT_EQ(parse_atoms_table_name("memory_atoms_d8_inner"),
            (AtomsTableKind{8, EmbeddingMetric::InnerProduct, false}));
  // Near misses, since only the exact spelling the naming function produces may parse: a leading
  // zero, a plus sign, dimension zero, 65536 (one more than 16 bits hold), a capital letter, a
  // trailing index suffix, a missing metric, a missing dimension and an unrelated table.
  for (std::string_view other :
       {"memory_atoms_d0384_cosine", "memory_atoms_d+384_cosine", "memory_atoms_d0_l2",
        "memory_atoms_d65536_l2", "memory_atoms_d384_Cosine", "memory_atoms_d384_cosine_ri",
        "memory_atoms_d384", "memory_atoms_d_l2", "memory_meta"}) {
    EXPECT_FALSE(parse_atoms_table_name(other).has_value()) << other;
  }
}

TEST(AtomsTableDdlTest, ExactStatements) {
  struct Case {
    std::string ddl;
    std::string_view expected;
  };
  // The encrypted form has sealed, key_slot and key_gen in place of embedding, payload and
  // text_content. With no vector column its text carries no dimension, so its function takes the
  // name alone.
  Case cases[] = {
      {plaintext_atoms_table_ddl("memory_atoms_d384_l2", 384),
       "CREATE TABLE IF NOT EXISTS memory_atoms_d384_l2 (id INTEGER PRIMARY KEY,region_id "
       "INTEGER NOT NULL,kind TEXT NOT NULL,embedding VECTOR(384) NOT NULL,payload JSONB NOT "
       "NULL,text_content TEXT,score REAL DEFAULT 0,confidence REAL DEFAULT 1,access_count "
       "INTEGER DEFAULT 0,immutable INTEGER DEFAULT 0,created_at TIMESTAMP NOT NULL,accessed_at "
       "TIMESTAMP NOT NULL,expires_at TIMESTAMP)"},
      {encrypted_atoms_table_ddl("memory_atoms_d384_l2_enc"),
       "CREATE TABLE IF NOT EXISTS memory_atoms_d384_l2_enc (id INTEGER PRIMARY KEY,region_id "
       "INTEGER NOT NULL,kind TEXT NOT NULL,sealed BLOB NOT NULL,key_slot INTEGER NOT "
       "NULL,key_gen INTEGER NOT NULL,score REAL DEFAULT 0,confidence REAL DEFAULT "
       "1,access_count INTEGER DEFAULT 0,immutable INTEGER DEFAULT 0,created_at TIMESTAMP NOT "
       "NULL,accessed_at TIMESTAMP NOT NULL,expires_at TIMESTAMP)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ddl, c.expected);
}

TEST_F(AtomsTablesTest, PlaintextTableGetsAnnRkAndJsonbIndexes) {
  start(false);
  auto conn = connect();
  ASSERT_TRUE(create_atoms_table(*conn, 384, EmbeddingMetric::L2, false).has_value());
  EXPECT_EQ(index_names("memory_atoms_d384_l2"),
            (std::vector<std::string>{"memory_atoms_d384_l2_ann", "memory_atoms_d384_l2_jsonb",
                                      "memory_atoms_d384_l2_rk"}));
  // Read through a second connection, so the schema seen here is what the first one committed.
  auto schema = connect()->table_schema("memory_atoms_d384_l2");
  ASSERT_TRUE(schema && *schema);
  const auto* ann = index(**schema, "memory_atoms_d384_l2_ann");
  ASSERT_NE(ann, nullptr);
  // Index kinds are nested: an ANN or GIN index is an Inverted kind with its own inner kind.
  // get_if gives null for any other alternative, so each level is asserted before the next one is
  // read through it.
  const auto* inverted = std::get_if<sql::IndexKind::Inverted>(&ann->kind.node);
  ASSERT_NE(inverted, nullptr);
  const auto* ann_kind = std::get_if<sql::InvertedKind::Ann>(&inverted->kind.node);
  ASSERT_NE(ann_kind, nullptr);
  EXPECT_EQ(from_ann_metric(ann_kind->metric), EmbeddingMetric::L2);
  // Only the number of filter columns is checked here, not which columns they are.
  EXPECT_EQ(ann->ann_filter_cols.size(), 2u);
  const auto* jsonb = index(**schema, "memory_atoms_d384_l2_jsonb");
  ASSERT_NE(jsonb, nullptr);
  const auto* gin_inverted = std::get_if<sql::IndexKind::Inverted>(&jsonb->kind.node);
  ASSERT_NE(gin_inverted, nullptr);
  const auto* gin = std::get_if<sql::InvertedKind::Gin>(&gin_inverted->kind.node);
  ASSERT_NE(gin, nullptr);
  EXPECT_EQ(gin->op_class, sql::GinOpClass::JsonbPathOps);
}

TEST_F(AtomsTablesTest, EncryptedTableGetsOnlyRkAndTheCursorIndex) {
  start(false);
  auto conn = connect();
  ASSERT_TRUE(create_atoms_table(*conn, 384, EmbeddingMetric::L2, true).has_value());
  // The encrypted table has neither an embedding nor a payload column, so there is nothing for an
  // ANN or JSONB index to cover.
  EXPECT_EQ(
      index_names("memory_atoms_d384_l2_enc"),
      (std::vector<std::string>{"memory_atoms_d384_l2_enc_ri", "memory_atoms_d384_l2_enc_rk"}));
  // A second region of the same kind runs no CREATE: nothing commits.
  std::uint64_t before = commit_generation();
  ASSERT_TRUE(create_atoms_table(*conn, 384, EmbeddingMetric::L2, true).has_value());
  ASSERT_TRUE(create_atoms_table(*conn, 384, EmbeddingMetric::L2, true).has_value());
  EXPECT_EQ(commit_generation(), before);
}

TEST_F(AtomsTablesTest, ExistingEncryptedTablesAreChecked) {
  start(false);
  struct Case {
    std::string_view name;
    std::vector<std::string_view> setup;
    std::string_view error;
  };
  // The first table lacks key_gen alone, and the message still names both key columns. The others
  // have both, so the check gets as far as the cursor index, which is wrong in one way each: its
  // columns are in the wrong order, it has a predicate, or it has a third column.
  const Case cases[] = {
      {"no key_gen",
       {"CREATE TABLE memory_atoms_d4_l2_enc (id INTEGER PRIMARY KEY, region_id INTEGER, "
        "key_slot INTEGER)"},
       "encrypted atoms table 'memory_atoms_d4_l2_enc' is missing key_slot/key_gen columns "
       "(pre-per-atom-erasure schema); recreate the database"},
      {"swapped cursor index",
       {"CREATE TABLE memory_atoms_d5_l2_enc (id INTEGER PRIMARY KEY, region_id INTEGER, "
        "key_slot INTEGER, key_gen INTEGER)",
        "CREATE INDEX memory_atoms_d5_l2_enc_ri ON memory_atoms_d5_l2_enc (id, region_id)"},
       "atom cursor index 'memory_atoms_d5_l2_enc_ri' must cover (region_id, id) without a "
       "predicate"},
      {"partial cursor index",
       {"CREATE TABLE memory_atoms_d6_l2_enc (id INTEGER PRIMARY KEY, region_id INTEGER, "
        "key_slot INTEGER, key_gen INTEGER)",
        "CREATE INDEX memory_atoms_d6_l2_enc_ri ON memory_atoms_d6_l2_enc (region_id, id) WHERE "
        "key_slot > 0"},
       "atom cursor index 'memory_atoms_d6_l2_enc_ri' must cover (region_id, id) without a "
       "predicate"},
      {"third key column",
       {"CREATE TABLE memory_atoms_d7_l2_enc (id INTEGER PRIMARY KEY, region_id INTEGER, "
        "key_slot INTEGER, key_gen INTEGER)",
        "CREATE INDEX memory_atoms_d7_l2_enc_ri ON memory_atoms_d7_l2_enc (region_id, id, "
        "key_slot)"},
       "atom cursor index 'memory_atoms_d7_l2_enc_ri' must cover (region_id, id) without a "
       "predicate"},
  };
  // Steps along with the cases: the first uses the d4 table and the last the d7 table. A case
  // added or moved without renumbering its table would make create_atoms_table work on a table the
  // setup never made.
  std::uint16_t dim = 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto statement : c.setup) exec(statement);
    auto conn = connect();
    // The table already exists from the setup, so what is tested is the check of a table found in
    // place, not the creation of a new one.
    auto made = create_atoms_table(*conn, dim++, EmbeddingMetric::L2, true);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().message(), c.error);
  }
  // No d9 table was made. Asking for the cursor index alone reports the missing table and does not
  // create it.
  auto missing = ensure_atom_cursor_index(*connect(), "memory_atoms_d9_l2_enc");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "atom table 'memory_atoms_d9_l2_enc' is missing");
}

TEST_F(AtomsTablesTest, NextMetaIdAllocatesBlocksAndRefusesBadRows) {
  start(false);
  exec("INSERT INTO memory_meta (key, value) VALUES ('seq', 7)");
  // The largest 64-bit signed value: taking even one id would push the stored next id past the
  // range.
  exec("INSERT INTO memory_meta (key, value) VALUES ('full', 9223372036854775807)");
  exec("INSERT INTO memory_meta (key, value) VALUES ('below', -1)");
  auto conn = connect();
  // One transaction spans the good allocation and the three refusals, so the commit below also
  // shows that a refusal leaves the transaction usable.
  ASSERT_TRUE(conn->execute_sql("BEGIN").has_value());
  auto first = next_meta_id(*conn, "seq", 3);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // The stored value is the next free id. Asking for 3 from 7 returns 7, which gives the caller 7,
  // 8 and 9, and leaves 10 in the table as checked after the commit.
  EXPECT_EQ(*first, 7);
  struct Refusal {
    std::string_view key;
    std::string_view error;
  };
  for (auto r : {Refusal{"full", "memory_meta key 'full' id sequence overflowed"},
                 Refusal{"below", "memory_meta key 'below' contains negative next id -1"},
                 Refusal{"absent", "memory_meta missing key 'absent'"}}) {
    auto refused = next_meta_id(*conn, r.key, 1);
    ASSERT_FALSE(refused.has_value()) << r.key;
    EXPECT_EQ(refused.error().message(), r.error);
  }
  ASSERT_TRUE(conn->execute_sql("COMMIT").has_value());
  EXPECT_EQ(meta_value("seq"), 10);
  // The refused allocation wrote nothing back, so the value has not wrapped round.
  EXPECT_EQ(meta_value("full"), 9223372036854775807);
}

TEST_F(AtomsTablesTest, NextMetaIdShowsANonIntegerValue) {
  create_database(false);
  // The table is made by hand with a value column that admits NULL. A key that is present with a
  // NULL value gives a type error, unlike an absent key, which is reported as missing.
  exec("CREATE TABLE memory_meta (key TEXT PRIMARY KEY, value INTEGER)");
  exec("INSERT INTO memory_meta (key, value) VALUES ('n', NULL)");
  auto conn = connect();
  auto refused = next_meta_id(*conn, "n", 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "expected integer, got Null");
}

}  // namespace
}  // namespace keldorn::mem
