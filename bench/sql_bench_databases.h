// The databases the SQL benchmarks compare, each on a file in its own temporary
// directory: ours through a Connection (cheapest key derivation, no audit), and SQLite
// with journal_mode=WAL and synchronous=FULL; the read benchmarks set SQLite in memory
// beside ours. Both sides get a page cache that holds every table the benchmarks build
// (512 MB: the largest, 1M JSONB documents, fills about 300 MB), so reads are timed
// warm, not at the mercy of a 2 MB default; a benchmark of what a statement itself
// holds in memory keeps each engine's default instead. A statement that fails aborts
// the run, so no benchmark times a failure.
#pragma once

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/temp_dir.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/write_txn_values.h"
#include "keldorn/database_builder.h"

namespace keldorn::bench {

using sql::Connection;
using sql::Value;

// Pages of 8 KB: 512 MB, as SQLite's cache below.
constexpr std::uint64_t kWarmCachePages = 65536;

enum class PageCache { kWarm, kEngineDefault };

struct OurDatabase {
  TempDir dir;
  std::shared_ptr<Database> db;
  std::unique_ptr<Connection> conn;

  explicit OurDatabase(const sql::StatementHandlers& handlers = sql::default_statement_handlers(),
                       PageCache cache = PageCache::kWarm) {
    DatabaseBuilder builder(dir.file("bench.db"));
    builder.options().argon2_preset = 0;
    builder.options().audit_enabled = false;
    if (cache == PageCache::kWarm) builder.options().cache_size = kWarmCachePages;
    builder.set_passphrase("bench");
    auto made = std::move(builder).create_database();
    if (!made) std::abort();
    db = std::move(*made);
    auto opened = Connection::open(*db, handlers);
    if (!opened) std::abort();
    conn = std::move(*opened);
  }
  void exec(std::string_view sql, std::vector<Value> params = {}) {
    auto result = conn->execute(sql, params);
    if (!result) {
      fmt::print(stderr, "{}: {}\n", sql, result.error().message());
      std::abort();
    }
  }
  // Writes `count` rows make_row(0) ... make_row(count - 1) straight into the table's
  // tree in one commit: the SQL INSERT path is not what a read benchmark times. The
  // table must have no secondary index.
  template <typename MakeRow>
  void seed(std::string_view table_name, std::int64_t count, MakeRow make_row) {
    const sql::TableSchema* table = sql::get_table(conn->catalog(), table_name);
    if (table == nullptr) std::abort();
    auto txn = db->begin_write();
    if (!txn) std::abort();
    for (std::int64_t id = 0; id < count; ++id) {
      sql::Row row = make_row(id);
      sql::Row key_values, cells;
      for (std::size_t p : table->key_columns) key_values.push_back(row[p]);
      for (std::size_t logical : table->physical_to_logical) cells.push_back(row[logical]);
      std::vector<std::uint8_t> key, value;
      sql::encode_key_row(key_values, key);
      if (!sql::encode_row(cells, value)) std::abort();
      if (!txn::table_insert(*txn, table->name, key, value, true)) std::abort();
    }
    if (!txn::commit(std::move(*txn))) std::abort();
  }
};

// The statement with a numbered comment appended, a text no earlier run used: it is
// compiled afresh, so its run reads the tables instead of the result cache's answer to
// the run before.
inline std::string fresh_text(std::string_view sql) {
  static std::uint64_t run = 0;
  return fmt::format("{} -- run {}", sql, ++run);
}

// SQLite's statement text for ours: $n placeholders become ?n.
inline std::string sqlite_text(std::string_view sql) {
  std::string text(sql);
  for (std::size_t p; (p = text.find('$')) != std::string::npos;) text[p] = '?';
  return text;
}

// Inserts make_row(0) ... make_row(count - 1), the rows OurDatabase::seed takes (Integer
// and Text values), into `table` of an SQLite database through one prepared INSERT.
template <typename MakeRow>
void sqlite_seed(sqlite3* db, std::string_view table, std::int64_t count, MakeRow make_row) {
  sqlite3_stmt* insert = nullptr;
  for (std::int64_t id = 0; id < count; ++id) {
    const sql::Row row = make_row(id);
    if (insert == nullptr) {
      std::string text = fmt::format("INSERT INTO {} VALUES (", table);
      for (std::size_t i = 0; i < row.size(); ++i)
        text += fmt::format("{}?{}", i ? ", " : "", i + 1);
      if (sqlite3_prepare_v2(db, (text + ")").c_str(), -1, &insert, nullptr) != SQLITE_OK) {
        std::abort();
      }
    }
    for (std::size_t i = 0; i < row.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      if (row[i].tag() == sql::ValueTag::Integer) {
        sqlite3_bind_int64(insert, at, row[i].as_integer());
      } else {
        const std::string_view text = row[i].as_text();
        sqlite3_bind_text(insert, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
    }
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
}

// An in-memory SQLite database holding `schema` (statements run as one script).
inline sqlite3* memory_sqlite(const char* schema) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
  if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  return db;
}

struct SqliteDatabase {
  TempDir dir;
  sqlite3* db = nullptr;

  explicit SqliteDatabase(PageCache cache = PageCache::kWarm) {
    if (sqlite3_open(dir.file("bench.sqlite").c_str(), &db) != SQLITE_OK) std::abort();
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    if (cache == PageCache::kWarm) exec("PRAGMA cache_size=-524288");
  }
  ~SqliteDatabase() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    return stmt;
  }
};

}  // namespace keldorn::bench
