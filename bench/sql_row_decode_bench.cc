// Reading one column of a 6-column table: our projection through its row template,
// the same projection through the fallback column reader, a whole-row decode, and
// SQLite reading that column from a table of the same rows; then decoding stored table
// schemas. Each iteration reads every one of kRows rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/encoding/row_projection.h"
#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/encoding/table_schema_codec.h"

namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace sql_row_decode_bench {

using namespace keldorn::sql;

// Times the read of a single integer column, c4, out of 1000 six-column rows held in memory, and
// separately the decoding of encoded table schemas. One schema builder serves all the non-SQLite
// benchmarks, and the encoded keys and rows are built once and shared by the three that decode
// rows. Setup comes before the timing loop throughout, so encoding, inserting and preparing stay
// out of the figures. The row benchmarks sum c4 = i * 7 over the same rows, so an iteration's sum
// should be 3,496,500 in all four.
constexpr int kRows = 1000;

TableSchema six_columns() {
  TableParts parts;
  parts.name = "t";
  const ValueTag types[] = {ValueTag::Integer,   ValueTag::Integer, ValueTag::Real,
                            ValueTag::Timestamp, ValueTag::Integer, ValueTag::Text};
  for (int i = 0; i < 6; ++i) {
    ColumnSchema c;
    c.name = "c" + std::to_string(i);
    c.data_type = DataType::of(types[i]);
    c.position = static_cast<std::uint16_t>(i);
    parts.columns.push_back(c);
  }
  // c0 alone is the key, so its value is encoded into the key buffer and the row buffer carries c1
  // to c5.
  parts.primary_key = {0};
  return *build_physical_layout(std::move(parts));
}

// Parallel arrays: keys[i] and rows[i] belong to the same row, so both must grow together.
struct StoredRows {
  std::vector<ByteBuffer> keys;
  std::vector<ByteBuffer> rows;
};

const StoredRows& stored_rows() {
  static const StoredRows stored = [] {
    StoredRows s;
    for (int i = 0; i < kRows; ++i) {
      ByteBuffer key;
      encode_key_row(std::vector<Value>{Value::integer(i)}, key);
      ByteBuffer row;
      // Values for c1 to c5 in schema order, without the key column. Row 2 holds c1 = 6, c2 = 1.0
      // and c4 = 14.
      std::vector<Value> values = {Value::integer(i * 3), Value::real(i * 0.5),
                                   Value::timestamp(1'700'000'000'000'000 + i),
                                   Value::integer(i * 7), Value::text("a short name")};
      if (!encode_row(values, row)) std::abort();
      s.keys.push_back(std::move(key));
      s.rows.push_back(std::move(row));
    }
    return s;
  }();
  return stored;
}

// Column c4 (physical slot 3) into output slot 0.
ProjectionPlan one_column_plan(const TableSchema& schema, bool with_template) {
  ProjectionPlan plan;
  plan.width = 1;
  // The position counts stored columns after the key: c1 is 0, c2 is 1, c3 is 2 and c4 is 3.
  plan.fallback_positions = {3};
  plan.fallback_slots = {0};
  if (with_template) {
    plan.row_template = make_row_template(schema, plan.fallback_positions, plan.fallback_slots);
    // Stops here because a plan without its template would time the fallback reader under the
    // template's name.
    if (!plan.row_template) std::abort();
  }
  return plan;
}

void read_projected(benchmark::State& state, bool with_template) {
  auto schema = six_columns();
  RowDecodePlan plan = one_column_plan(schema, with_template);
  const auto& stored = stored_rows();
  // Kept outside the loops so that one vector serves every row.
  std::vector<Value> scratch;
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (int i = 0; i < kRows; ++i) {
      auto row = decode_row_projected(plan, schema, stored.keys[i], stored.rows[i], scratch, {});
      // The projected row is one value wide, so c4 sits at index 0.
      sum += (*row)[0].as_integer();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_OneColumnTemplate(benchmark::State& state) {
  read_projected(state, true);
}
BENCHMARK(BM_OneColumnTemplate);

void BM_OneColumnFallback(benchmark::State& state) {
  read_projected(state, false);
}
BENCHMARK(BM_OneColumnFallback);

void BM_OneColumnFullDecode(benchmark::State& state) {
  auto schema = six_columns();
  const auto& stored = stored_rows();
  std::vector<Value> values;
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (int i = 0; i < kRows; ++i) {
      if (!decode_row_into(schema, stored.keys[i], stored.rows[i], values, {})) std::abort();
      // A whole row is indexed by schema position with the key included, so c4 is at 4 here and
      // not at 3.
      sum += values[4].as_integer();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_OneColumnFullDecode);

void BM_OneColumnSqlite(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
  // c3 is INTEGER because SQLite has no timestamp storage class; it receives the same number as
  // our rows.
  sqlite3_exec(db,
               "CREATE TABLE t(c0 INTEGER PRIMARY KEY, c1 INTEGER, c2 REAL, c3 INTEGER, "
               "c4 INTEGER, c5 TEXT)",
               nullptr, nullptr, nullptr);
  // One transaction around the load spares a commit per insert.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?1, ?2, ?3, ?4, ?5, 'a short name')", -1, &insert,
                     nullptr);
  for (int i = 0; i < kRows; ++i) {
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_int64(insert, 2, i * 3);
    sqlite3_bind_double(insert, 3, i * 0.5);
    sqlite3_bind_int64(insert, 4, 1'700'000'000'000'000 + i);
    sqlite3_bind_int64(insert, 5, i * 7);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    // A stepped statement must be reset before it can be bound again; every parameter is then
    // overwritten for the next row.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(db, "SELECT c4 FROM t", -1, &scan, nullptr);
  for (auto _ : state) {
    std::int64_t sum = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) sum += sqlite3_column_int64(scan, 0);
    // Rewinds the scan, so the next iteration starts again at the first row.
    sqlite3_reset(scan);
    benchmark::DoNotOptimize(sum);
  }
  // The statement has to be finalized first, as sqlite3_close refuses a connection that still has
  // one open.
  sqlite3_finalize(scan);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_OneColumnSqlite);

void BM_DecodeTableSchema10000(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> records;
  for (int i = 0; i < 10000; ++i) {
    auto schema = six_columns();
    // A distinct name per schema keeps the 10,000 records from being identical.
    schema.name = "table_" + std::to_string(i);
    records.push_back(*encode_table_schema(schema));
  }
  for (auto _ : state) {
    for (const auto& record : records) {
      auto schema = decode_table_schema(record);
      benchmark::DoNotOptimize(schema);
    }
  }
  // An item here is one schema, not one row as in the benchmarks above.
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_DecodeTableSchema10000);

}  // namespace sql_row_decode_bench
}  // namespace
