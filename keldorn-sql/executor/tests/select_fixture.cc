/*
 * Seeds tables through a reduced INSERT and runs SELECTs over them, comparing rows or error texts.
 * The connection opened in SetUp carries the default handlers with only run_insert replaced, so an
 * INSERT sent through run, rows_of or error_of lands in seed_insert. That function builds a
 * logical row from defaults and VALUES, encodes the key from it, then lays the cells out in
 * physical slot order. select_with goes around the connection's execute and borrows only its
 * catalog, reading from a snapshot of its own.
 */
#include "keldorn-sql/executor/tests/select_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql::testing {
namespace {

// Returns a logical position, an index into table.columns. Only the schema's name is folded, so
// `name` has to arrive in lower case to match.
SqlResult<std::size_t> column_position(const TableSchema& table, std::string_view name) {
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (base::ascii_lower(table.columns[i].name) == name) return i;
  }
  return std::unexpected(SqlError::column_not_found(std::string(name)));
}

ExecResult seed_insert(WriteTxn& txn, Connection& c, const InsertStmt& insert,
                       std::span<const Value> params, InsertScratch& scratch, RowSink* sink,
                       CteScope& ctes) {
  const TableSchema* table = get_table_ci(c.catalog(), insert.table);
  if (table == nullptr) return std::unexpected(SqlError::table_not_found(insert.table));
  // Index entries come only from the real INSERT; short rows only from this stand-in.
  if (!table->indexes.empty()) {
    // Taken from the default set, because the handler made by make_handlers would lead straight
    // back into this function.
    return default_statement_handlers().run_insert(txn, c, insert, params, scratch, sink, ctes);
  }
  const auto* values = std::get_if<InsertSource::Values>(&insert.source.node);
  if (values == nullptr) return std::unexpected(SqlError::unsupported("seed INSERT takes VALUES"));
  std::vector<std::size_t> targets;
  for (const std::string& name : insert.columns) {
    auto position = column_position(*table, name);
    if (!position) return std::unexpected(position.error());
    targets.push_back(*position);
  }
  if (targets.empty()) {
    for (std::size_t i = 0; i < table->columns.size(); ++i) {
      if (!table->columns[i].generated_kind) targets.push_back(i);
    }
  }
  // The number of physical slots written: all, or up to the last listed column's.
  std::size_t slots = table->physical_column_count();
  if (!insert.columns.empty()) {
    slots = 0;
    // Targets are logical positions but the row is laid out by slot, so the scan goes over slots
    // and keeps the last match. With a, b, c in slots 0 to 2, the lists (a, b) and (b) both give 2
    // slots, while (c) gives 3.
    for (std::size_t slot = 0; slot < table->physical_column_count(); ++slot) {
      if (std::find(targets.begin(), targets.end(), table->physical_to_logical[slot]) !=
          targets.end()) {
        slots = slot + 1;
      }
    }
  }
  std::uint64_t count = 0;
  for (const auto& exprs : values->rows) {
    if (exprs.size() != targets.size()) {
      return std::unexpected(SqlError::invalid_value("seed INSERT column count"));
    }
    std::vector<Value> row(table->columns.size());
    // Defaults go in first and the VALUES results overwrite them below, so an explicit NULL wins
    // over a DEFAULT.
    for (std::size_t i = 0; i < table->columns.size(); ++i) {
      const ColumnSchema& column = table->columns[i];
      if (column.default_expr && !column.generated_kind) {
        auto v = eval_const_expr(*column.default_expr, nullptr);
        if (!v) return std::unexpected(v.error());
        row[i] = std::move(*v);
      }
    }
    // Opened after the defaults, so within a row only the VALUES expressions are evaluated with
    // params in scope.
    StatementParamsScope scope(params);
    for (std::size_t i = 0; i < exprs.size(); ++i) {
      auto v = eval_const_expr(exprs[i], nullptr);
      if (!v) return std::unexpected(v.error());
      row[targets[i]] = std::move(*v);
    }
    ByteBuffer key;
    // The key is built from the full logical row, so a key column beyond the last written slot
    // still contributes its value.
    if (auto encoded = encode_key_columns(row, table->primary_key, key); !encoded) {
      return std::unexpected(encoded.error());
    }
    std::vector<Value> cells;
    for (std::size_t slot = 0; slot < slots; ++slot) {
      std::size_t logical = table->physical_to_logical[slot];
      // A dropped or virtual column keeps a NULL cell, since leaving it out would shift the later
      // cells into wrong slots. kDroppedSlot is tested first because it is not an index into
      // columns.
      bool stored = logical != kDroppedSlot && !table->columns[logical].is_virtual();
      cells.push_back(stored ? row[logical] : Value::null());
    }
    ByteBuffer value;
    if (auto encoded = encode_row(cells, value); !encoded) return std::unexpected(encoded.error());
    auto put = txn::table_insert(txn, table->name, key, value, true);
    if (!put) return std::unexpected(SqlError::storage(put.error()));
    // False means the row was not put because its key exists. Rows this statement put earlier stay
    // in txn; undoing them is left to the caller.
    if (!*put) return std::unexpected(SqlError::duplicate_key());
    ++count;
  }
  return ExecutionResult::rows_affected(count);
}

StatementHandlers make_handlers() {
  StatementHandlers handlers = default_statement_handlers();
  handlers.run_insert = seed_insert;
  return handlers;
}

}  // namespace

const StatementHandlers& select_test_handlers() {
  // Built on the first call and kept until the process ends, so it outlives the connections opened
  // with it.
  static const StatementHandlers handlers = make_handlers();
  return handlers;
}

void SelectTest::SetUp() {
  db = create(false, false);
  ASSERT_NE(db, nullptr);
  auto opened = Connection::open(*db, select_test_handlers());
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  conn = std::move(*opened);
}

void SelectTest::TearDown() {
  conn.reset();
}

void SelectTest::run_all(const std::vector<const char*>& statements) {
  for (const char* sql : statements) run(sql);
}

ExecutionResult SelectTest::run(std::string_view sql, std::vector<Value> params) {
  auto result = conn->execute(sql, params);
  EXPECT_TRUE(result.has_value()) << sql << ": " << result.error().message();
  // A failure is reported without ending the test, and the caller gets an empty success to go on
  // with.
  return result ? std::move(*result) : ExecutionResult::ok();
}

QueryResult SelectTest::select_with(std::string_view sql, StrategyChoice choice) {
  auto parsed = parse_statement(sql, false);
  EXPECT_TRUE(parsed.has_value()) << sql;
  const auto* query = parsed ? parsed->get_if<SelectQuery>() : nullptr;
  EXPECT_NE(query, nullptr) << sql;
  // Reached after a parse failure as well as for a statement that is not a query; both were
  // reported above.
  if (query == nullptr) return {};
  // Only the query's body is passed on, and std::get throws if that body is not a plain SELECT.
  const auto& stmt = *std::get<Box<SelectStmt>>(query->body.node);
  txn::ReadTxn snapshot = db->begin_read();
  auto result =
      execute_select(TableReader(snapshot, nullptr), conn->catalog(), stmt, CteScope{}, choice);
  EXPECT_TRUE(result.has_value()) << sql << ": " << result.error().message();
  return result ? std::move(*result) : QueryResult{};
}

std::vector<std::vector<std::string>> SelectTest::rows_of(std::string_view sql,
                                                          std::vector<Value> params) {
  QueryResult result = as_query_result(run(sql, std::move(params)));
  std::vector<std::vector<std::string>> out;
  for (const Row& row : result.rows) {
    std::vector<std::string> texts;
    for (const Value& v : row) texts.push_back(v.is_null() ? "NULL" : display_value(v));
    out.push_back(std::move(texts));
  }
  return out;
}

std::string SelectTest::error_of(std::string_view sql, std::vector<Value> params) {
  auto result = conn->execute(sql, params);
  // A text for success makes an unexpected success show up as a mismatch in the caller's
  // comparison.
  if (result) return "<no error>";
  return result.error().message();
}

void PrintTo(const SqlCase& c, std::ostream* os) {
  *os << c.sql;
}

std::string sql_case_name(const ::testing::TestParamInfo<SqlCase>& info) {
  return info.param.name;
}

void SqlCaseTest::check(const SqlCase& c) {
  if (!c.error.empty()) {
    EXPECT_EQ(error_of(c.sql, c.params), c.error);
  } else {
    EXPECT_EQ(rows_of(c.sql, c.params), c.rows);
  }
}

void SqlCaseTest::check_on_snapshot_and_inside_begin(const SqlCase& c) {
  run_all(c.setup);
  check(c);
  // The second check runs the same query within an open transaction, over the setup rows already
  // stored.
  run("BEGIN");
  check(c);
  run("ROLLBACK");
}

}  // namespace keldorn::sql::testing
