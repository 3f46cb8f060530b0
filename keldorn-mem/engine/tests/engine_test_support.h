// Shared scaffolding of the memory engine tests: a scratch database (region keys on or
// off) with the cheapest key derivation, an engine opened over it, SQL helpers that run
// on a connection of their own, and mock-embedder regions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/models/mock_embedder.h"
#include "keldorn-mem/open/open_engine.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/types/value_format.h"
#include "keldorn/database_builder.h"
#include "keldorn/tests/key_slot_test_support.h"

namespace keldorn::mem::testing {

inline constexpr std::string_view kPassphrase = "correct horse battery staple";

class EngineTest : public ::testing::Test {
 protected:
  keldorn::testing::ScratchDir dir;
  std::string db_path = dir.file("mem.db");
  std::shared_ptr<Database> db;
  std::shared_ptr<MemoryEngine> engine;
  // Whether the database keeps its audit log (a test of what reaches the files sets it).
  bool audit = false;

  DatabaseBuilder builder(bool region_keys) const {
    DatabaseBuilder b(db_path);
    b.options().argon2_preset = 0;
    b.options().region_keys = region_keys;
    b.options().audit_enabled = audit;
    b.set_passphrase(kPassphrase);
    return b;
  }
  void create_database(bool region_keys = true) {
    auto made = builder(region_keys).create_database();
    ASSERT_TRUE(made.has_value()) << made.error().message();
    db = *made;
  }
  void reopen_database(bool region_keys = true) {
    engine.reset();
    db.reset();
    auto opened = builder(region_keys).open_database();
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    db = *opened;
  }
  void open_memory_engine() {
    auto opened = open_engine(db);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    engine = *opened;
  }
  // A new database with region keys and an engine over it.
  void start(bool region_keys = true) {
    create_database(region_keys);
    if (::testing::Test::HasFatalFailure()) return;
    open_memory_engine();
  }

  std::uint64_t commit_generation() { return db->manager().generation.load(); }

  std::unique_ptr<sql::Connection> connect() {
    auto conn = sql::Connection::open(*db);
    EXPECT_TRUE(conn.has_value()) << conn.error().message();
    return conn ? std::move(*conn) : nullptr;
  }
  void exec(std::string_view text) {
    auto conn = connect();
    auto result = conn->execute_sql(text);
    ASSERT_TRUE(result.has_value()) << text << ": " << result.error().message();
  }
  std::vector<sql::Row> rows(std::string_view text, std::vector<sql::Value> params = {}) {
    auto conn = connect();
    auto result = conn->query(text, params);
    EXPECT_TRUE(result.has_value()) << text << ": " << result.error().message();
    return result ? result->rows : std::vector<sql::Row>{};
  }
  // The debug forms of a query's rows, one line per row, cells joined by " | ".
  std::vector<std::string> row_texts(std::string_view text, std::vector<sql::Value> params = {}) {
    std::vector<std::string> out;
    for (const auto& row : rows(text, std::move(params))) {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line += " | ";
        line += sql::value_debug(row[i]);
      }
      out.push_back(line);
    }
    return out;
  }
  std::int64_t meta_value(std::string_view key) {
    auto found = rows("SELECT value FROM memory_meta WHERE key = $1", {sql::Value::text(key)});
    EXPECT_EQ(found.size(), 1u) << key;
    return found.empty() ? -1 : found.front().front().as_integer();
  }

  static std::shared_ptr<const Embedder> mock(std::uint64_t dim = 8,
                                              DistanceMetric metric = DistanceMetric::Cosine) {
    return std::make_shared<MockEmbedder>(dim, metric);
  }
};

}  // namespace keldorn::mem::testing
