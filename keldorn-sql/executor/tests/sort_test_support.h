// Small builders for the sort and top-k tests: rows of values, ORDER BY terms and the
// column descriptors of a row layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/tests/value_builders.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/row.h"

namespace keldorn::sql::testing_sort {

using keldorn::sql::test_values::I;
using keldorn::sql::test_values::N;
using keldorn::sql::test_values::R;
using keldorn::sql::test_values::T;

inline Expr column(std::string name) {
  return Expr(Expr::Column{std::move(name)});
}

inline Expr collate(Expr e, Collation c) {
  return Expr(Expr::Collate{Box<Expr>(std::move(e)), c});
}

// Leaving nulls_first out keeps it empty, so the item says nothing about where NULLs go; true or
// false places them first or last.
inline OrderByItem term(Expr expr, bool descending = false,
                        std::optional<bool> nulls_first = std::nullopt) {
  OrderByItem item;
  item.expr = std::move(expr);
  item.descending = descending;
  item.nulls_first = nulls_first;
  return item;
}

// The ordinal counts from zero and the literal holds the position as SQL writes it, counted from
// one: ordinal 2 gives the literal 3 and output_ordinal 2.
inline OrderByItem ordinal_term(std::size_t ordinal, bool descending = false) {
  OrderByItem item;
  item.expr = Expr(Expr::Literal{Value::integer(static_cast<std::int64_t>(ordinal + 1))});
  item.output_ordinal = ordinal;
  item.descending = descending;
  return item;
}

inline OrderByItem name_term(std::string name, bool descending = false) {
  OrderByItem item;
  // The name is copied here because the next line moves it; with the two lines swapped, the column
  // expression would be built from a moved-from string.
  item.expr = column(name);
  item.output_name = std::move(name);
  item.descending = descending;
  return item;
}

inline std::vector<ColumnSchema> layout(std::vector<std::pair<std::string, Collation>> cols) {
  std::vector<ColumnSchema> out;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    ColumnSchema c;
    c.name = cols[i].first;
    // Positions are the indexes in cols narrowed to 16 bits, so they stay unique only up to 65536
    // columns.
    c.position = static_cast<std::uint16_t>(i);
    c.collation = cols[i].second;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace keldorn::sql::testing_sort
