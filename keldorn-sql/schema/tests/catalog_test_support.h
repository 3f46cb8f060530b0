// Scaffolding of the catalog tests: a scratch database, schemas built from a few
// column specs, and writes that commit catalog records the way another connection's
// DDL would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/schema/catalog_loader.h"
#include "keldorn-sql/schema/catalog_writes.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"
#include "keldorn/tests/database_test_support.h"

namespace keldorn::sql::testing {

// The defaults let {"id"} stand for a plain Integer column under Binary collation. An empty SQL
// string means the column has no such expression.
struct ColumnSpec {
  std::string name;
  ValueTag type = ValueTag::Integer;
  Collation collation = Collation::Binary;
  std::string generated_sql = {};
  std::string default_sql = {};
};

// A parse error is recorded as a test failure and null is returned. ASSERT macros cannot be used
// here, because they return without a value.
inline ExprPtr parsed(const std::string& sql) {
  auto expr = parse_expression(sql);
  EXPECT_TRUE(expr.has_value()) << sql;
  return expr ? std::make_shared<const Expr>(std::move(*expr)) : nullptr;
}

// The primary key lists column positions, by default the first column. {{"code", Text, NoCase},
// {"v"}} gives code at position 0 as the key and v at position 1. If the layout cannot be built,
// the test is marked failed and an empty schema comes back.
inline TableSchema make_table(std::string name, std::vector<ColumnSpec> specs,
                              std::vector<std::uint16_t> primary_key = {0}) {
  TableParts parts;
  parts.name = std::move(name);
  for (std::size_t i = 0; i < specs.size(); ++i) {
    ColumnSchema column;
    column.name = specs[i].name;
    column.data_type = DataType::of(specs[i].type);
    // Positions follow the order of the specs, and key and index lists in the tests refer to them.
    column.position = static_cast<std::uint16_t>(i);
    column.collation = specs[i].collation;
    if (!specs[i].generated_sql.empty()) {
      column.generated_sql = specs[i].generated_sql;
      column.generated_expr = parsed(specs[i].generated_sql);
      column.generated_kind = GeneratedKind::Stored;
    }
    if (!specs[i].default_sql.empty()) {
      column.default_sql = specs[i].default_sql;
      column.default_expr = parsed(specs[i].default_sql);
    }
    parts.columns.push_back(std::move(column));
  }
  parts.primary_key = std::move(primary_key);
  auto schema = build_physical_layout(std::move(parts));
  EXPECT_TRUE(schema.has_value());
  return schema ? std::move(*schema) : TableSchema{};
}

// The span borrows the text, which has to outlive it.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class CatalogTest : public keldorn::testing::DatabaseTest {
 protected:
  void SetUp() override {
    db = create(false, false);
    // A fatal failure in SetUp keeps gtest from running the test body, so tests can use db without
    // checking it.
    ASSERT_NE(db, nullptr);
  }

  // Runs `work` in a write transaction of its own and commits it.
  template <class Work>
  void commit_write(Work&& work) {
    auto txn = db->begin_write();
    ASSERT_TRUE(txn.has_value()) << txn.error().message();
    // An ASSERT inside the work leaves only that callable. Control then returns here and the
    // commit still runs.
    work(*txn);
    auto committed = txn::commit(std::move(*txn));
    ASSERT_TRUE(committed.has_value()) << committed.error().message();
  }

  // Only the database changes. A catalog loaded earlier stays as it was, and that is how tests
  // make one stale.
  void commit_table(const TableSchema& schema) {
    commit_write([&](txn::WriteTxn& txn) {
      auto saved = save_table_schema(txn, schema);
      ASSERT_TRUE(saved.has_value()) << saved.error().message();
    });
  }

  // A raw value under `key` in `table`, created when missing.
  void commit_raw(std::string_view table, std::string_view key, std::vector<std::uint8_t> value) {
    commit_write([&](txn::WriteTxn& txn) {
      (void)txn::create_table(txn, table);
      auto stored = txn::table_insert(txn, table, bytes_of(key), value, true);
      ASSERT_TRUE(stored.has_value()) << stored.error().message();
    });
  }

  // The snapshot's own generation is passed along, so the catalog is tied to the commit it was
  // read from.
  SqlResult<Catalog> load() {
    txn::ReadTxn snapshot = db->begin_read();
    return load_catalog(db->extensions(), snapshot, snapshot.generation());
  }

  // For tests that expect loading to work: a failure is recorded and an empty catalog returned, so
  // the test goes on to its own checks.
  Catalog loaded() {
    auto catalog = load();
    EXPECT_TRUE(catalog.has_value()) << catalog.error().message();
    return catalog ? std::move(*catalog) : Catalog{};
  }

  std::shared_ptr<Database> db;
};

}  // namespace keldorn::sql::testing
