/*
 * Runs SQL through a connection and checks the outcome beneath it, by reading the stored trees
 * through read snapshots. tree_entries is the common reader: rows decodes its entries into table
 * rows, the index helpers return or count them, and expect_indexes_consistent compares them with
 * entries rebuilt from the rows. Snapshots see committed data, so changes of an open transaction
 * don't show up. The helpers rely on the database and connection made in SetUp, except
 * fresh_connection, which makes its own pair, and stored_entries, which is handed a database.
 */
#include "keldorn-sql/executor/tests/insert_test_support.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/encoding/index_entry.h"
#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/helpers/index_entries.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_writes.h"
#include "keldorn-txn/read_txn_scan.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::sql::testing {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Key and value arrive as views, so both are copied to outlive the visit. The map orders keys by
// unsigned bytes, which gives rows its key order. A failed scan is reported but doesn't stop the
// test, and the entries gathered so far are returned.
std::map<Bytes, Bytes> tree_entries(txn::ReadTxn& snapshot, std::string_view tree) {
  std::map<Bytes, Bytes> entries;
  auto visited = txn::snapshot_for_each(
      snapshot, tree,
      [&](std::span<const std::uint8_t> key,
          std::span<const std::uint8_t> value) -> txn::VisitorAnswer<void> {
        entries.emplace(Bytes(key.begin(), key.end()), Bytes(value.begin(), value.end()));
        return {};
      });
  EXPECT_TRUE(visited.has_value()) << tree;
  return entries;
}

}  // namespace

std::map<Bytes, Bytes> stored_entries(Database& db, std::string_view tree) {
  txn::ReadTxn snapshot = db.begin_read();
  return tree_entries(snapshot, tree);
}

const StatementHandlers& insert_test_handlers() {
  return default_statement_handlers();
}

const StatementHandlers& interpreted_test_handlers() {
  static const StatementHandlers h = [] {
    StatementHandlers copy = insert_test_handlers();
    // A null pointer says that nothing was compiled for the statement.
    copy.compile_statement = [](Connection&, const Statement&) {
      return std::shared_ptr<const CompiledStatement>();
    };
    return copy;
  }();
  return h;
}

std::string render_row(const Row& row) {
  std::string out;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out += "|";
    // NULL is tested before the value is rendered. An empty text leaves nothing between its bars,
    // as in "-3||2|null", where the lower-case null is a JSON document.
    out += row[i].is_null() ? "NULL" : display_value(row[i]);
  }
  return out;
}

void InsertTest::SetUp() {
  db = create(false, false);
  ASSERT_NE(db, nullptr);
  auto opened = Connection::open(*db, insert_test_handlers());
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  conn = std::move(*opened);
}

void InsertTest::TearDown() {
  // The connection was opened on a plain reference to the database, so it is closed while db still
  // holds it.
  conn.reset();
}

std::uint64_t InsertTest::run(std::string_view sql, std::vector<Value> params) {
  auto result = conn->execute(sql, params);
  // The message is built only when the expectation fails, so error() isn't asked of a good result.
  // After a failure the count is 0, and a caller expecting rows fails too.
  EXPECT_TRUE(result.has_value()) << sql << ": " << result.error().message();
  if (!result) return 0;
  if (const auto* n = std::get_if<ExecutionResult::RowsAffected>(&result->node)) return n->count;
  return 0;
}

void InsertTest::run_all(std::initializer_list<std::string_view> sqls) {
  for (std::string_view sql : sqls) run(sql);
}

std::string InsertTest::error_of(std::string_view sql, std::vector<Value> params) {
  auto result = conn->execute(sql, params);
  return result ? std::string() : result.error().message();
}

std::vector<Row> InsertTest::rows(std::string_view table) {
  const TableSchema* schema = get_table_ci(conn->catalog(), table);
  EXPECT_NE(schema, nullptr) << table;
  if (schema == nullptr) return {};
  txn::ReadTxn snapshot = db->begin_read();
  RowContext context{&row_expression_evaluator(), nullptr};
  std::vector<Row> out;
  // The tree is looked up by the schema's own spelling of the name, not the caller's. A row that
  // can't be decoded is reported and left out of the result.
  for (const auto& [key, value] : tree_entries(snapshot, schema->name)) {
    auto row = decode_row(*schema, key, value, context);
    EXPECT_TRUE(row.has_value()) << row.error().message();
    if (row) out.push_back(std::move(*row));
  }
  return out;
}

std::vector<std::string> InsertTest::row_texts(std::string_view table) {
  std::vector<std::string> out;
  for (const Row& row : rows(table)) out.push_back(render_row(row));
  return out;
}

std::map<std::vector<std::uint8_t>, std::vector<std::uint8_t>> InsertTest::index_tree(
    std::string_view table, std::string_view index) {
  txn::ReadTxn snapshot = db->begin_read();
  // The name is put together from the arguments as given: table t and index u read the tree
  // "__idx_t_u". Unlike in rows, the table must be spelled as it is stored.
  return tree_entries(snapshot, fmt::format("__idx_{}_{}", table, index));
}

std::uint64_t InsertTest::index_entry_count(std::string_view table, std::string_view index) {
  txn::ReadTxn snapshot = db->begin_read();
  return tree_entries(snapshot, fmt::format("__idx_{}_{}", table, index)).size();
}

void InsertTest::expect_indexes_consistent(std::string_view table) {
  const TableSchema* schema = get_table_ci(conn->catalog(), table);
  ASSERT_NE(schema, nullptr) << table;
  RowContext context{&row_expression_evaluator(), nullptr};
  // rows opens a snapshot of its own, before the one for the index trees, so nothing may commit
  // between the two.
  std::vector<Row> table_rows = rows(table);
  txn::ReadTxn snapshot = db->begin_read();
  for (const IndexDef& index : schema->indexes) {
    // Stays empty for an ANN index, whose tree must then be empty as well to pass.
    std::map<Bytes, Bytes> expected;
    // An ANN index keeps no entry per row.
    for (const Row& row : is_ann_index(index) ? std::vector<Row>() : table_rows) {
      auto member = eval_predicate(index.predicate_expr.get(), row, *schema, context);
      ASSERT_TRUE(member.has_value());
      // A partial index holds only rows that meet its predicate: with WHERE flag and flags FALSE,
      // NULL and TRUE, just the third row is expected.
      if (!*member) continue;
      std::vector<Value> key_values;
      for (std::uint16_t p : schema->primary_key) key_values.push_back(row[p]);
      if (is_posting_index(index)) {
        // One row can yield several postings here, one tree entry for each, where the other
        // indexes have one entry per row.
        auto postings = inverted_row_postings(*schema, index, row, key_values, context);
        ASSERT_TRUE(postings.has_value()) << postings.error().message();
        for (Posting& posting : *postings) {
          expected.emplace(std::move(posting.key), std::move(posting.value));
        }
        continue;
      }
      Bytes key;
      ASSERT_TRUE(encode_index_key(index, row, key_values, *schema, key, context).has_value());
      expected.emplace(std::move(key), index_entry_value(index, row, key_values));
    }
    auto stored = tree_entries(snapshot, fmt::format("__idx_{}_{}", schema->name, index.name));
    // Whole maps are compared, so a missing entry, a stray one and a wrong value all fail. The
    // loop goes on to the next index after a mismatch.
    EXPECT_EQ(stored, expected) << "index " << index.name << " of " << table;
  }
}

InsertTest::Fresh InsertTest::fresh_connection(const StatementHandlers& handlers,
                                               const std::string& file,
                                               std::span<const char* const> schema) {
  // The path is set before create, which takes none itself, and the fixture keeps it afterwards.
  // If opening fails, the result has a null conn, so callers check it before use.
  db_path = dir.file(file);
  Fresh out;
  out.db = create(false, false);
  auto opened = Connection::open(*out.db, handlers);
  EXPECT_TRUE(opened.has_value());
  if (!opened) return out;
  out.conn = std::move(*opened);
  for (const char* sql : schema) EXPECT_TRUE(out.conn->execute(sql, {}).has_value()) << sql;
  return out;
}

// GoogleTest finds this overload by argument type and prints the SQL for a parameter in place of
// its raw bytes.
void PrintTo(const StatementCase& c, std::ostream* os) {
  *os << c.sql;
}

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.sql;
}

std::string write_case_name(const ::testing::TestParamInfo<WriteCase>& info) {
  return info.param.name;
}

}  // namespace keldorn::sql::testing
