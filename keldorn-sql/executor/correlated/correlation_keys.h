// A correlated subquery's WHERE taken apart against its one inner table and the outer
// table: the correlation keys (each conjunct `inner column = outer column`, either
// order), the inner-only filter that can run inside the inner read, and the conjuncts
// that still read the outer row. Pure functions of the expression and the two schemas;
// nested subqueries are never entered, so a reference inside one counts for neither
// side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

// The outer table as its subqueries see it: the schema and the alias as written.
struct OuterSource {
  const TableSchema* table = nullptr;
  std::optional<std::string> alias;
};

// The subquery's FROM table and its alias as written.
struct InnerSource {
  const TableSchema* table = nullptr;
  std::optional<std::string> alias;
};

struct CorrelationKey {
  std::string inner_column;  // ASCII lower case
  std::size_t outer_position = 0;
  // The collation of the column written left of `=`.
  std::uint8_t collation = 0;
};

struct CorrelationKeySplit {
  std::vector<CorrelationKey> keys;
  std::optional<Expr> residual;  // ((c1 AND c2) AND c3) ...
};

struct CorrelatedConjunctSplit {
  std::optional<Expr> inner_filter;
  std::vector<Expr> outer_referencing;
};

struct ColumnRef {
  std::string name;                      // ASCII lower case
  std::optional<std::string> qualifier;  // ASCII lower case
};

CorrelationKeySplit split_correlation_keys(const Expr& predicate, const OuterSource& outer,
                                           const InnerSource& inner);
CorrelatedConjunctSplit split_correlated_conjuncts(const std::optional<Expr>& predicate,
                                                   const OuterSource& outer,
                                                   const InnerSource& inner);

// Appends the column references of the expression, outside its subqueries.
void collect_named_column_refs(const Expr& expr, std::vector<ColumnRef>& out);
bool table_has_column(std::string_view name, const TableSchema& table);
// The first column named so, ASCII case folded.
std::optional<std::size_t> column_position(const TableSchema& table, std::string_view name);

// Whether a lower-cased qualifier names the outer table (its name, or its alias
// ignoring case) and the inner one (its alias when it has one, else its name).
bool names_outer_source(std::string_view qualifier, const OuterSource& outer);
bool names_inner_source(std::string_view qualifier, const InnerSource& inner);

}  // namespace keldorn::sql
