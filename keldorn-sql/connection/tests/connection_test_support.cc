#include "keldorn-sql/connection/tests/connection_test_support.h"

#include <fmt/format.h>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_writes.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql::testing {

namespace {

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

ExecResult fake_create_table(WriteTxn& txn, Connection& c, const CreateTableStmt& create) {
  std::string name = base::ascii_lower(create.name);
  if (get_table(c.catalog(), name) != nullptr) {
    if (create.if_not_exists) return ExecutionResult::ok();
    return std::unexpected(SqlError::table_already_exists(create.name));
  }
  TableParts parts;
  parts.name = name;
  for (std::size_t i = 0; i < create.columns.size(); ++i) {
    ColumnSchema column;
    column.name = create.columns[i].name;
    column.data_type = create.columns[i].data_type;
    column.position = static_cast<std::uint16_t>(i);
    parts.columns.push_back(std::move(column));
  }
  // The first column becomes the key, whatever the statement declares.
  parts.primary_key = {0};
  auto schema = build_physical_layout(std::move(parts));
  if (!schema) return std::unexpected(schema.error());
  if (auto made = txn::create_table(txn, name); !made)
    return std::unexpected(SqlError::storage(made.error()));
  if (auto saved = save_table_schema(txn, *schema); !saved) return std::unexpected(saved.error());
  // The catalog in memory is changed last, so a failure in the storage steps above leaves it
  // untouched.
  if (auto put = put_table_schema(c.catalog(), std::move(*schema)); !put) {
    return std::unexpected(put.error());
  }
  return ExecutionResult::ok();
}

ExecResult fake_drop_table(WriteTxn& txn, Connection& c, const DropTableStmt& drop) {
  const TableSchema* table = get_table_ci(c.catalog(), drop.name);
  if (table == nullptr) return std::unexpected(SqlError::table_not_found(drop.name));
  // Copied because table points into the catalog, whose entry is removed below.
  std::string name = table->name;
  if (auto dropped = txn::drop_table(txn, name); !dropped) {
    return std::unexpected(SqlError::storage(dropped.error()));
  }
  if (auto removed = remove_table_schema(c.catalog(), name); !removed) {
    return std::unexpected(removed.error());
  }
  return ExecutionResult::ok();
}

// The call is recorded before any failure is raised, so refused and failing INSERTs are counted
// too once they get here. The cancel flag and the late failure come after the row is written,
// which gives the connection something to roll back.
ExecResult fake_run_insert(WriteTxn& txn, Connection& c, const InsertStmt& insert,
                           std::span<const Value> params, InsertScratch&, RowSink*, CteScope&) {
  FakeExecutors& f = fakes();
  f.insert_params.emplace_back(params.begin(), params.end());
  // Keeps only the address, which is valid no longer than the statement itself.
  f.inserts.push_back(&insert);
  f.insert_sources.push_back(
      std::holds_alternative<InsertSource::Values>(insert.source.node) ? "values" : "select");
  if (f.fail_insert_before_write) return std::unexpected(SqlError::not_null_violation("a"));
  const TableSchema* table = get_table_ci(c.catalog(), insert.table);
  if (table == nullptr) return std::unexpected(SqlError::table_not_found(insert.table));
  // The key comes from the running count, not from the inserted values: the first INSERT stores
  // "00000001", the second "00000002". Repeating the same VALUES therefore never collides.
  std::string key = fmt::format("{:08}", f.inserts.size());
  auto stored = txn::table_insert(txn, table->name, bytes_of(key), bytes_of("row"), true);
  if (!stored) return std::unexpected(SqlError::storage(stored.error()));
  if (f.cancel_during_statement && f.cancel) f.cancel->store(1);
  if (f.fail_insert_after_write) return std::unexpected(SqlError::unique_violation("t_pk"));
  return ExecutionResult::rows_affected(1);
}

ExecResult fake_update(WriteTxn&, Connection&, const UpdateStmt&) {
  FakeExecutors& f = fakes();
  if (f.cancel_during_statement && f.cancel) f.cancel->store(1);
  return ExecutionResult::rows_affected(3);
}

// One row: the parameters, then the transaction clock, the statement start and the
// JSON path zone's date.
ExecResult report_context() {
  FakeExecutors& f = fakes();
  ++f.selects;
  if (f.inside_select) {
    // The callback is taken out before it is called, so a SELECT run from inside it does not call
    // it again without end.
    auto inside = std::exchange(f.inside_select, nullptr);
    inside();
  }
  if (f.cancel_during_statement && f.cancel) f.cancel->store(1);
  QueryResult result;
  Row row;
  for (const auto& p : thread_parameters()) {
    // Names come from the columns so far: none gives p1, one gives p2. With the single parameter 4
    // the row is 4, then the two clocks and the date, each -1 when unset.
    result.columns.push_back(fmt::format("p{}", result.columns.size() + 1));
    row.push_back(p);
  }
  result.columns.push_back("transaction_clock");
  row.push_back(Value::integer(statement_clock().value_or(-1)));
  result.columns.push_back("statement_clock");
  row.push_back(Value::integer(statement_start_time().value_or(-1)));
  result.columns.push_back("json_date");
  row.push_back(Value::integer(json_path_zone() ? json_path_zone()->date : -1));
  result.rows.push_back(std::move(row));
  return ExecutionResult::query(std::move(result));
}

ExecResult fake_with_ctes(ReadTxn&, Connection&, const SelectQuery&, CteScope&) {
  return report_context();
}

ExecResult fake_query_fresh(WriteTxn&, Connection&, const SelectQuery&) {
  return report_context();
}

ExecResult fake_explain(Connection&, const TableReader&, const Statement::Explain&) {
  return ExecutionResult::query(QueryResult{{"plan"}, {{Value::text("fake plan")}}});
}

StatementHandlers make_fake_handlers() {
  // Starting from the defaults keeps the real handlers for statements not replaced below, such as
  // TRUNCATE.
  StatementHandlers h = default_statement_handlers();
  h.create_table = fake_create_table;
  h.drop_table = fake_drop_table;
  h.run_insert = fake_run_insert;
  h.update = fake_update;
  h.with_ctes = fake_with_ctes;
  h.query_fresh = fake_query_fresh;
  h.explain = fake_explain;
  return h;
}

}  // namespace

FakeExecutors& fakes() {
  // One object for the whole process; resets assign into it, so references taken earlier stay
  // valid.
  static FakeExecutors f;
  return f;
}

const StatementHandlers& fake_handlers() {
  static const StatementHandlers h = make_fake_handlers();
  return h;
}

void ConnectionTest::SetUp() {
  fakes() = FakeExecutors{};
  db = create(false, false);
  ASSERT_NE(db, nullptr);
  conn = connect();
  ASSERT_NE(conn, nullptr);
}

void ConnectionTest::TearDown() {
  conn.reset();
  fakes() = FakeExecutors{};
}

std::unique_ptr<Connection> ConnectionTest::connect(const StatementHandlers& handlers) {
  auto opened = Connection::open(*db, handlers);
  // EXPECT is used because ASSERT cannot return from a function with a result. The message is
  // built only on failure, so error() is not called on a success.
  EXPECT_TRUE(opened.has_value()) << opened.error().message();
  return opened ? std::move(*opened) : nullptr;
}

ExecutionResult ConnectionTest::run(Connection& c, std::string_view sql,
                                    std::vector<Value> params) {
  auto result = c.execute(sql, params);
  EXPECT_TRUE(result.has_value()) << sql << ": " << result.error().message();
  // After a failure the test continues with an empty success, so later checks may fail as a
  // consequence.
  return result ? std::move(*result) : ExecutionResult::ok();
}

void ConnectionTest::expect_error(Connection& c, std::string_view sql, std::string_view message,
                                  std::vector<Value> params) {
  auto result = c.execute(sql, params);
  // Leaves only this helper on failure; the calling test goes on.
  ASSERT_FALSE(result.has_value()) << sql;
  EXPECT_EQ(result.error().message(), message) << sql;
}

std::uint64_t ConnectionTest::rows_in(std::string_view table) {
  // Counts through a read transaction of its own, apart from any the connection has open.
  txn::ReadTxn snapshot = db->begin_read();
  auto entry = snapshot.open_read_table(table);
  // A table that cannot be opened also counts as 0, so 0 alone does not prove that it exists.
  return entry ? entry->entry_count : 0;
}

}  // namespace keldorn::sql::testing
