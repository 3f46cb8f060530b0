// Shared by the grouping and join tests: a SELECT parsed into its block, input columns
// and rows written inline, and result rows rendered as one comparable text
// ("(1, 'a'), (NULL, 2.5)"; an error as "error: <message>").
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/executor/helpers/evaluate_aggregates.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/tests/value_builders.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql::testing {

using keldorn::sql::test_values::I;
using keldorn::sql::test_values::N;
using keldorn::sql::test_values::R;
using keldorn::sql::test_values::T;

inline Value months(std::int32_t m) {
  return Value::interval(Interval{m, 0, 0});
}
inline Value days(std::int32_t d) {
  return Value::interval(Interval{0, d, 0});
}
inline Value micros(std::int64_t us) {
  return Value::interval(Interval{0, 0, us});
}

inline ColumnSchema column(std::string name, ValueTag type = ValueTag::Integer,
                           Collation collation = Collation::Binary) {
  ColumnSchema c;
  c.name = std::move(name);
  c.data_type = DataType::of(type);
  c.collation = collation;
  return c;
}

inline std::string render_value(const Value& v) {
  if (v.is_null()) return "NULL";
  if (v.tag() == ValueTag::Text) return "'" + std::string(v.as_text()) + "'";
  return display_value(v);
}

inline std::string render_rows(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& row : rows) {
    if (!out.empty()) out += ", ";
    out += "(";
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += ", ";
      out += render_value(row[i]);
    }
    out += ")";
  }
  return out;
}

inline std::string outcome(const SqlResult<QueryResult>& result) {
  if (!result) return "error: " + result.error().message();
  return render_rows(result->rows);
}

// The SELECT block of a one-statement query; the test fails when it does not parse.
struct ParsedSelect {
  Statement statement;
  const SelectStmt* select = nullptr;
};

inline ParsedSelect parse_select(std::string_view sql) {
  ParsedSelect out;
  auto parsed = parse_statement(sql, false);
  EXPECT_TRUE(parsed.has_value()) << sql << ": " << parsed.error().message();
  if (!parsed) return out;
  out.statement = std::move(*parsed);
  const auto* query = out.statement.get_if<SelectQuery>();
  EXPECT_NE(query, nullptr) << sql;
  if (query == nullptr || query->body.kind() != SelectBody::Kind::Select) return out;
  out.select = std::get<Box<SelectStmt>>(query->body.node).get();
  return out;
}

struct InputTable {
  std::vector<ColumnSchema> columns;
  std::vector<Row> rows;
};

inline SqlResult<QueryResult> run_grouped(std::string_view sql, const InputTable& table,
                                          const buffer::CancelFlag* cancel = nullptr,
                                          const SlotSource* applier = nullptr) {
  ParsedSelect parsed = parse_select(sql);
  if (parsed.select == nullptr) return std::unexpected(SqlError::parse("test query"));
  SelectRowsContext context;
  context.input_columns = table.columns;
  context.stmt = parsed.select;
  context.row_width = table.columns.size();
  context.cancel = cancel;
  context.applier = applier;
  return evaluate_aggregates(table.rows, context);
}

// Sets the flag the first time any slot is read, and answers 0. A slot read checks the
// flag before it asks, so only the loops' own polls can see the flag afterwards.
struct SetFlagOnFirstRead : SlotSource {
  explicit SetFlagOnFirstRead(buffer::CancelFlag& f) : flag(f) {}
  std::optional<SqlResult<Value>> slot_value(std::size_t, const EvalCall&) const override {
    flag.store(1);
    return SqlResult<Value>(Value::integer(0));
  }
  buffer::CancelFlag& flag;
};

// Walks the tree and turns every `$1` into a read of slot 99, so that a CASE arm can set
// the cancellation flag on one chosen row through SetFlagOnFirstRead.
inline void parameter_to_slot(Expr& e) {
  if (e.kind() == Expr::Kind::Parameter) {
    e = Expr(Expr::InputRef{99, std::nullopt});
    return;
  }
  if (auto* b = e.get_if<Expr::BinaryOp>()) {
    parameter_to_slot(*b->left);
    parameter_to_slot(*b->right);
  } else if (auto* c = e.get_if<Expr::Case>()) {
    for (auto& [when, then] : c->conditions) {
      parameter_to_slot(when);
      parameter_to_slot(then);
    }
    if (c->else_result) parameter_to_slot(*c->else_result);
  }
}

}  // namespace keldorn::sql::testing
