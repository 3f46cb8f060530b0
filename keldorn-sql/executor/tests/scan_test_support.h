// Scaffolding of the scan tests: table schemas from a few column specs (VIRTUAL,
// DEFAULT, NOT NULL, collation), stored keys and rows built with the engine's own
// encoders (short rows too, as written before an ADD COLUMN), and parsed statements.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/executor/tests/value_builders.h"
#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql::scan_testing {

using Bytes = std::vector<std::uint8_t>;

// The field order is part of the interface, since the tests fill it positionally, as in {"d",
// ValueTag::Integer, "", "5"}. An empty virtual_sql or default_sql means the column has no such
// clause, which differs from the default "NULL".
struct Col {
  std::string name;
  ValueTag type = ValueTag::Integer;
  std::string virtual_sql = {};
  std::string default_sql = {};
  bool nullable = true;
  Collation collation = Collation::Binary;
};

// Uses EXPECT because ASSERT macros cannot return from a function with a result. After a parse
// failure the test is already marked failed and goes on with a null expression.
inline ExprPtr parsed_expr(const std::string& sql) {
  auto expr = parse_expression(sql);
  EXPECT_TRUE(expr.has_value()) << sql << ": " << (expr ? "" : expr.error().message());
  return expr ? std::make_shared<const Expr>(std::move(*expr)) : nullptr;
}

// The key lists column positions in key order, and a column's position is its index in cols. If
// the layout cannot be built, the test is marked failed and an empty schema is returned.
inline TableSchema table_of(std::vector<Col> cols, std::vector<std::uint16_t> key = {0},
                            std::string name = "t") {
  TableParts parts;
  parts.name = std::move(name);
  for (std::size_t i = 0; i < cols.size(); ++i) {
    ColumnSchema column;
    column.name = cols[i].name;
    column.data_type = DataType::of(cols[i].type);
    column.position = static_cast<std::uint16_t>(i);
    column.nullable = cols[i].nullable;
    column.collation = cols[i].collation;
    if (!cols[i].virtual_sql.empty()) {
      column.generated_sql = cols[i].virtual_sql;
      column.generated_expr = parsed_expr(cols[i].virtual_sql);
      column.generated_kind = GeneratedKind::Virtual;
    }
    // The text "NULL" also gets an expression here, so an explicit DEFAULT NULL stays
    // distinguishable from no default.
    if (!cols[i].default_sql.empty()) {
      column.default_sql = cols[i].default_sql;
      column.default_expr = parsed_expr(cols[i].default_sql);
    }
    parts.columns.push_back(std::move(column));
  }
  parts.primary_key = std::move(key);
  auto schema = build_physical_layout(std::move(parts));
  EXPECT_TRUE(schema.has_value()) << (schema ? "" : schema.error().message());
  return schema ? std::move(*schema) : TableSchema{};
}

// Values must come in the order of the key's components, which for a composite key is that of
// table_of's key argument, not of the columns.
inline Bytes key_of(std::vector<Value> values) {
  Bytes out;
  encode_key_row(values, out);
  return out;
}

// The stored cells in physical order; fewer than the table's slots make a short row.
inline Bytes row_of(std::vector<Value> cells) {
  Bytes out;
  auto encoded = encode_row(cells, out);
  EXPECT_TRUE(encoded.has_value());
  return out;
}

using keldorn::sql::test_values::I;
using keldorn::sql::test_values::N;
using keldorn::sql::test_values::R;
using keldorn::sql::test_values::T;

// Returns a copy, because the parsed statement is destroyed when the function ends. A failed parse
// yields an empty statement after marking the test failed.
inline SelectStmt select_of(const std::string& sql) {
  auto statement = parse_statement(sql, false);
  EXPECT_TRUE(statement.has_value())
      << sql << ": " << (statement ? "" : statement.error().message());
  if (!statement) return {};
  const auto* query = statement->get_if<SelectQuery>();
  EXPECT_NE(query, nullptr) << sql;
  // The kind must be tested before std::get, which throws if the body holds another alternative.
  if (query == nullptr || query->body.kind() != SelectBody::Kind::Select) return {};
  return *std::get<Box<SelectStmt>>(query->body.node);
}

}  // namespace keldorn::sql::scan_testing

#include <fmt/format.h>

#include "keldorn-sql/types/value_format.h"

namespace keldorn::sql::scan_testing {

// "[1, 'a', NULL]"-style text of a row, for readable expectations.
inline std::string row_text(const std::vector<Value>& row) {
  std::string out = "[";
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out += ", ";
    const Value& v = row[i];
    switch (v.tag()) {
      case ValueTag::Null:
        out += "NULL";
        break;
      case ValueTag::Integer:
        out += std::to_string(v.as_integer());
        break;
      case ValueTag::Real:
        out += fmt::format("{}", v.as_real());
        break;
      // Quotes keep the text '1' apart from the integer 1. Quotes inside the text are not escaped.
      case ValueTag::Text:
        out += fmt::format("'{}'", v.as_text());
        break;
      default:
        out += value_debug(v);
    }
  }
  return out + "]";
}

// Rows follow each other without a separator, as in "[1][2]", and no rows give an empty string.
inline std::string rows_text(const std::vector<std::vector<Value>>& rows) {
  std::string out;
  for (const auto& row : rows) out += row_text(row);
  return out;
}

}  // namespace keldorn::sql::scan_testing
