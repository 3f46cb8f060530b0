// The memory engine's schema, run as the engine runs it at every open: its tables and
// indexes, then a plaintext and an encrypted atoms table with theirs, each statement
// in autocommit or all inside one BEGIN ... COMMIT. After a reopen every stored schema
// re-encodes to its own bytes, and running it all again changes no tree.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "keldorn-sql/conversions/text_conversions.h"
#include "keldorn-sql/encoding/table_schema_codec.h"
#include "keldorn-sql/executor/helpers/compiled_index.h"
#include "keldorn-sql/executor/tests/ddl_test_support.h"
#include "keldorn-sql/executor/tests/index_test_support.h"
#include "keldorn-sql/executor/tests/memory_schema_statements.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/read_txn_scan.h"

namespace keldorn::sql::testing {
namespace {

const char* kPlain = "memory_atoms_d384_cosine";
const char* kEncrypted = "memory_atoms_d384_l2_enc";

// Each table comes before its own indexes, as CREATE INDEX needs the table to exist. The plain
// table gets an ANN, a B-tree and a GIN index; the encrypted one has no embedding or payload
// column, only `sealed`, and gets two B-tree indexes.
std::vector<std::string> atoms_statements() {
  std::vector<std::string> out;
  // Column order matters to the tests below: they expect `region_id`, `kind` and `embedding` at
  // positions 1, 2 and 3 and seed rows by position.
  out.push_back(fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (id INTEGER PRIMARY KEY,region_id INTEGER NOT NULL,kind "
      "TEXT NOT NULL,embedding VECTOR({}) NOT NULL,payload JSONB NOT NULL,text_content "
      "TEXT,score REAL DEFAULT 0,confidence REAL DEFAULT 1,access_count INTEGER DEFAULT "
      "0,immutable INTEGER DEFAULT 0,created_at TIMESTAMP NOT NULL,accessed_at TIMESTAMP NOT "
      "NULL,expires_at TIMESTAMP)",
      kPlain, 384));
  out.push_back(fmt::format(
      "CREATE INDEX IF NOT EXISTS {}_ann ON {} USING ann (embedding) WITH (metric = '{}', "
      "filters = 'region_id,kind')",
      kPlain, kPlain, "cosine"));
  out.push_back(
      fmt::format("CREATE INDEX IF NOT EXISTS {}_rk ON {} (region_id, kind)", kPlain, kPlain));
  out.push_back(
      fmt::format("CREATE INDEX IF NOT EXISTS {}_jsonb ON {} USING gin (payload) WITH (ops = "
                  "'jsonb_path_ops')",
                  kPlain, kPlain));
  out.push_back(fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (id INTEGER PRIMARY KEY,region_id INTEGER NOT NULL,kind "
      "TEXT NOT NULL,sealed BLOB NOT NULL,key_slot INTEGER NOT NULL,key_gen INTEGER NOT "
      "NULL,score REAL DEFAULT 0,confidence REAL DEFAULT 1,access_count INTEGER DEFAULT "
      "0,immutable INTEGER DEFAULT 0,created_at TIMESTAMP NOT NULL,accessed_at TIMESTAMP NOT "
      "NULL,expires_at TIMESTAMP)",
      kEncrypted));
  out.push_back(fmt::format("CREATE INDEX IF NOT EXISTS {}_rk ON {} (region_id, kind)", kEncrypted,
                            kEncrypted));
  out.push_back(fmt::format("CREATE INDEX IF NOT EXISTS {}_ri ON {} (region_id, id)", kEncrypted,
                            kEncrypted));
  return out;
}

using Bytes = std::vector<std::uint8_t>;
using TreeContents = std::map<std::string, std::vector<std::pair<Bytes, Bytes>>>;

class MemorySchema : public DdlTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Safe to call again in the same test: every atoms statement says IF NOT EXISTS, so a later run
  // creates only what is absent. TheAnnTreeStaysEmptyOverSeededRows uses this to bring back a
  // single dropped index.
  void run_schema() {
    const bool in_transaction = GetParam();
    if (in_transaction) run("BEGIN");
    for (const std::string& sql : kMemorySchemaTables) run(sql);
    for (const std::string& sql : atoms_statements()) run(sql);
    if (in_transaction) run("COMMIT");
  }

  // Every named tree of the latest commit with all its entries.
  TreeContents contents() {
    TreeContents out;
    auto names = txn::list_table_names(db->manager());
    EXPECT_TRUE(names.has_value());
    // The names are listed first and the snapshot opened after, so no commit may happen between
    // the two, or names and contents could disagree.
    txn::ReadTxn snapshot = db->begin_read();
    for (const std::string& name : *names) {
      // Taking the slot before the walk records a tree even if it has no entries; the checks for
      // index trees in an unfilled schema depend on that.
      auto& entries = out[name];
      auto walked = txn::snapshot_for_each(
          snapshot, name,
          [&](std::span<const std::uint8_t> key,
              std::span<const std::uint8_t> value) -> txn::VisitorAnswer<void> {
            // The bytes are copied into vectors of their own, because the result outlives the
            // snapshot, which ends with this method.
            entries.emplace_back(Bytes(key.begin(), key.end()), Bytes(value.begin(), value.end()));
            return {};
          });
      EXPECT_TRUE(walked.has_value()) << name;
    }
    return out;
  }

  // The reference points into the connection's catalog, so it can be used only as long as that
  // entry lives; fetch it again after a reopen or a schema change.
  const IndexDef& index_of(std::string_view table, std::string_view index) {
    const TableSchema* schema = get_table_ci(conn->catalog(), table);
    EXPECT_NE(schema, nullptr) << table;
    const IndexDef* found = find_index(*schema, index);
    EXPECT_NE(found, nullptr) << index;
    return *found;
  }
};

TEST_P(MemorySchema, PersistsReencodesAndRunsAgainWithoutChange) {
  run_schema();
  reopen();
  const TreeContents first = contents();
  ASSERT_TRUE(first.contains("_schema"));
  // One record for each table: the two atoms tables and six from `kMemorySchemaTables`. Indexes
  // have no records of their own here, as every value below decodes as a table schema.
  EXPECT_EQ(first.at("_schema").size(), 8u);
  for (const auto& [key, value] : first.at("_schema")) {
    auto decoded = decode_table_schema(value);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    // Decoding and encoding again must give the stored bytes exactly. A field that the decoder
    // drops or the encoder writes differently would show up here, even if the schema still seemed
    // to work.
    auto encoded = encode_table_schema(*decoded);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, value) << std::string(key.begin(), key.end());
  }
  // The names follow the pattern `__idx_`, table, `_`, index. As index names here mostly begin
  // with the table's name, that name appears twice; `__uq_memory_regions_0` is the index of a
  // uniqueness rule and has no such prefix.
  for (const char* tree : {"__idx_memory_similarity_policies_memory_similarity_policies_region",
                           "__idx_memory_similarity_edges_memory_similarity_edges_dst",
                           "__idx_memory_idempotency_memory_idempotency_atom",
                           "__idx_memory_regions___uq_memory_regions_0",
                           "__idx_memory_atoms_d384_cosine_"
                           "memory_atoms_d384_cosine_ann",
                           "__idx_memory_atoms_d384_l2_enc_memory_atoms_d384_l2_enc_ri"}) {
    EXPECT_TRUE(first.contains(tree)) << tree;
  }
  // This time the schema runs over the state loaded from storage, and all trees are compared, not
  // just `_schema`, so an altered record or an added index entry fails the test.
  run_schema();
  EXPECT_EQ(contents(), first);
}

TEST_P(MemorySchema, DescriptorsCarryTheirKindsAndFilters) {
  run_schema();
  reopen();
  EXPECT_TRUE(index_of("memory_regions", "__uq_memory_regions_0").unique);
  const IndexDef& ann = index_of(kPlain, fmt::format("{}_ann", kPlain));
  EXPECT_EQ(index_kind_bytes(ann.kind), std::make_pair(kAnnKindTag, std::uint8_t{2}));
  ASSERT_EQ(ann.key_parts.size(), 1u);
  // Positions count from zero in CREATE TABLE order: `id` 0, `region_id` 1, `kind` 2, `embedding`
  // 3. The option `filters = 'region_id,kind'` is thus held as {1, 2}.
  EXPECT_EQ(std::get<ColumnKey>(ann.key_parts[0]).position, 3u);
  EXPECT_EQ(ann.ann_filter_cols, (std::vector<std::uint16_t>{1, 2}));
  const IndexDef& gin = index_of(kPlain, fmt::format("{}_jsonb", kPlain));
  EXPECT_EQ(index_kind_bytes(gin.kind), std::make_pair(kGinKindTag, std::uint8_t{1}));
  const IndexDef& cursor = index_of(kEncrypted, fmt::format("{}_ri", kEncrypted));
  ASSERT_EQ(cursor.key_parts.size(), 2u);
  // Key parts keep the order of the index and not that of the table: (region_id, id) gives 1, then
  // 0.
  EXPECT_EQ(std::get<ColumnKey>(cursor.key_parts[0]).position, 1u);
  EXPECT_EQ(std::get<ColumnKey>(cursor.key_parts[1]).position, 0u);
  EXPECT_FALSE(cursor.predicate_sql.has_value());
}

// Rows stored by the row encoder beneath SQL, then the ANN index made again and the
// table reindexed: the B-tree and GIN trees fill, the ANN tree never does.
TEST_P(MemorySchema, TheAnnTreeStaysEmptyOverSeededRows) {
  run_schema();
  // A copy, so that the seeding below doesn't depend on the catalog entry staying in place.
  const TableSchema schema = *get_table_ci(conn->catalog(), kPlain);
  // The length has to match the column's VECTOR(384).
  std::vector<float> embedding(384, 0.25f);
  auto payload = text_conversions::parse_jsonb("{\"topic\": \"sky\"}");
  ASSERT_TRUE(payload.has_value());
  {
    auto txn = db->begin_write();
    ASSERT_TRUE(txn.has_value());
    std::vector<std::vector<Value>> rows;
    for (int id = 1; id <= 5; ++id) {
      // Thirteen values, one for each column in table order. Only the last, `expires_at`, is null;
      // it is one of the columns declared without NOT NULL.
      rows.push_back({Value::integer(id), Value::integer(1), Value::text("fact"),
                      Value::vector(embedding), *payload, Value::text("blue"), Value::real(0),
                      Value::real(1), Value::integer(0), Value::integer(0),
                      Value::timestamp(1'700'000'000'000'000),
                      Value::timestamp(1'700'000'000'000'000), Value::null()});
    }
    seed_rows(*txn, schema, rows);
    // The commit takes over the transaction, so the rows are stored before the next SQL statement
    // runs.
    ASSERT_TRUE(txn::commit(std::move(*txn)).has_value());
  }
  const std::string ann_tree = fmt::format("__idx_{0}_{0}_ann", kPlain);
  // With the index gone, IF NOT EXISTS lets `run_schema` build just this one anew, now over five
  // rows. A count of 0 afterwards means that the tree was made again but got no entries.
  run(fmt::format("DROP INDEX {}_ann", kPlain));
  run_schema();
  EXPECT_EQ(entries_in(ann_tree), 0u);
  run(fmt::format("REINDEX TABLE {}", kPlain));
  EXPECT_EQ(entries_in(ann_tree), 0u);
  EXPECT_EQ(entries_in(fmt::format("__idx_{0}_{0}_rk", kPlain)), 5u);
  // Each row holds the same payload with a single key and value, which gives one GIN entry a row:
  // 5 in all, like the B-tree.
  EXPECT_EQ(entries_in(fmt::format("__idx_{0}_{0}_jsonb", kPlain)), 5u);
}

// `Bool()` runs each test with false and with true, so both ways of committing the schema must
// pass the same checks.
INSTANTIATE_TEST_SUITE_P(Modes, MemorySchema, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InBegin" : "Autocommit"; });

}  // namespace
}  // namespace keldorn::sql::testing
