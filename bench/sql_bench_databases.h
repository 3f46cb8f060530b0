// The two databases the SQL write benchmarks compare, each on a file in its own
// temporary directory: ours through a Connection with the default handlers (cheapest
// key derivation, no audit), and SQLite with journal_mode=WAL and synchronous=FULL.
// A statement that fails aborts the run, so no benchmark times a failure.
#pragma once

#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "keldorn-sql/connection/connection.h"
#include "keldorn/database_builder.h"

namespace keldorn::bench {

using sql::Connection;
using sql::Value;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sql-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(std::string_view name) const { return fmt::format("{}/{}", path_, name); }

 private:
  std::string path_;
};

struct OurDatabase {
  TempDir dir;
  std::shared_ptr<Database> db;
  std::unique_ptr<Connection> conn;

  OurDatabase() {
    DatabaseBuilder builder(dir.file("bench.db"));
    builder.options().argon2_preset = 0;
    builder.options().audit_enabled = false;
    builder.set_passphrase("bench");
    auto made = std::move(builder).create_database();
    if (!made) std::abort();
    db = std::move(*made);
    auto opened = Connection::open(*db, sql::default_statement_handlers());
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
};

struct SqliteDatabase {
  TempDir dir;
  sqlite3* db = nullptr;

  SqliteDatabase() {
    if (sqlite3_open(dir.file("bench.sqlite").c_str(), &db) != SQLITE_OK) std::abort();
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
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
