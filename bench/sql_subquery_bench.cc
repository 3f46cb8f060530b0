// Subqueries and reads inside a write transaction through Connection::execute, beside
// SQLite 3.40 (prepared, warm, in-memory) on the same data: t holds 100,000 rows
// (id, a = id % 10000), u 10,000 rows (id, grp = id % 50). New parameters each
// iteration keep any result cache out of the figures: an IN over a subquery that
// selects one group of u (200 ids, 2,000 rows of t), and a point SELECT by key inside
// BEGIN ... COMMIT.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/write_txn_values.h"
#include "keldorn/database_builder.h"

namespace {

using namespace keldorn;
using namespace keldorn::sql;

constexpr std::int64_t kTRows = 100000;
constexpr std::int64_t kURows = 10000;
constexpr std::int64_t kGroups = 50;

class SubqueryDatabase {
 public:
  SubqueryDatabase() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "subquery-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    DatabaseBuilder builder(dir_ + "/bench.db");
    builder.options().argon2_preset = 0;
    builder.options().audit_enabled = false;
    builder.set_passphrase("bench");
    auto db = std::move(builder).create_database();
    if (!db) std::abort();
    db_ = std::move(*db);
    auto conn = Connection::open(*db_);
    if (!conn) std::abort();
    conn_ = std::move(*conn);
    must(conn_->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER)", {}));
    must(conn_->execute("CREATE TABLE u (id INTEGER PRIMARY KEY, grp INTEGER)", {}));
    seed("t", kTRows, [](std::int64_t id) {
      return Row{Value::integer(id), Value::integer(id % kURows)};
    });
    seed("u", kURows, [](std::int64_t id) {
      return Row{Value::integer(id), Value::integer(id % kGroups)};
    });
  }
  ~SubqueryDatabase() {
    conn_.reset();
    db_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Connection& conn() { return *conn_; }

 private:
  template <typename R>
  static void must(const R& r) {
    if (!r) std::abort();
  }

  template <typename MakeRow>
  void seed(std::string_view name, std::int64_t count, MakeRow make_row) {
    const TableSchema* table = get_table(conn_->catalog(), name);
    if (table == nullptr) std::abort();
    auto txn = db_->begin_write();
    if (!txn) std::abort();
    for (std::int64_t id = 0; id < count; ++id) {
      Row row = make_row(id);
      Row key_values, cells;
      for (std::size_t p : table->key_columns) key_values.push_back(row[p]);
      for (std::size_t logical : table->physical_to_logical) cells.push_back(row[logical]);
      std::vector<std::uint8_t> key, value;
      encode_key_row(key_values, key);
      if (!encode_row(cells, value)) std::abort();
      if (!txn::table_insert(*txn, table->name, key, value, true)) std::abort();
    }
    if (!txn::commit(std::move(*txn))) std::abort();
  }

  std::string dir_;
  std::shared_ptr<Database> db_;
  std::unique_ptr<Connection> conn_;
};

SubqueryDatabase& keldorn_data() {
  static SubqueryDatabase* data = new SubqueryDatabase();
  return *data;
}

sqlite3* sqlite_with_data() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db,
               "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER);"
               "CREATE TABLE u (id INTEGER PRIMARY KEY, grp INTEGER);"
               "BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2)", -1, &ins, nullptr);
  for (std::int64_t id = 0; id < kTRows; ++id) {
    sqlite3_bind_int64(ins, 1, id);
    sqlite3_bind_int64(ins, 2, id % kURows);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_prepare_v2(db, "INSERT INTO u VALUES (?1, ?2)", -1, &ins, nullptr);
  for (std::int64_t id = 0; id < kURows; ++id) {
    sqlite3_bind_int64(ins, 1, id);
    sqlite3_bind_int64(ins, 2, id % kGroups);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

sqlite3* sqlite_data() {
  static sqlite3* db = sqlite_with_data();
  return db;
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  std::string text = sql;
  for (std::size_t p; (p = text.find('$')) != std::string::npos;) text[p] = '?';
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr);
  return stmt;
}

constexpr const char* kInSubquerySql =
    "SELECT * FROM t WHERE a IN (SELECT id FROM u WHERE grp = $1)";
constexpr const char* kPointSql = "SELECT a FROM t WHERE id = $1";

void BM_InSubquery(benchmark::State& state) {
  Connection& conn = keldorn_data().conn();
  std::int64_t n = 0;
  for (auto _ : state) {
    Value params[] = {Value::integer(n++ % kGroups)};
    auto result = conn.execute(kInSubquerySql, params);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}

void BM_SqliteInSubquery(benchmark::State& state) {
  sqlite3_stmt* stmt = prepare(sqlite_data(), kInSubquerySql);
  std::int64_t n = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(stmt, 1, n++ % kGroups);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}

// 1,000 point reads per transaction, the transaction's BEGIN and COMMIT included.
constexpr int kReadsPerTransaction = 1000;

void BM_PointSelectInsideBegin(benchmark::State& state) {
  Connection& conn = keldorn_data().conn();
  std::int64_t n = 0;
  for (auto _ : state) {
    if (!conn.execute("BEGIN", {})) std::abort();
    for (int i = 0; i < kReadsPerTransaction; ++i) {
      n = (n + 7919) % kTRows;
      Value params[] = {Value::integer(n)};
      auto result = conn.execute(kPointSql, params);
      if (!result) {
        state.SkipWithError(result.error().message().c_str());
        break;
      }
      benchmark::DoNotOptimize(result);
    }
    if (!conn.execute("COMMIT", {})) std::abort();
  }
}

void BM_SqlitePointSelectInsideBegin(benchmark::State& state) {
  sqlite3* db = sqlite_data();
  sqlite3_stmt* stmt = prepare(db, kPointSql);
  std::int64_t n = 0;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = 0; i < kReadsPerTransaction; ++i) {
      n = (n + 7919) % kTRows;
      sqlite3_bind_int64(stmt, 1, n);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
      }
      sqlite3_reset(stmt);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(stmt);
}

BENCHMARK(BM_InSubquery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInSubquery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointSelectInsideBegin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePointSelectInsideBegin)->Unit(benchmark::kMillisecond);

}  // namespace
