// The lookups a decorrelated subquery is answered from: its inner table read once
// through a rewritten SELECT (the correlation keys' columns first, under the inner-only
// part of its WHERE) and keyed by those columns. An EXISTS keeps each distinct key once, or the
// whole rows when conjuncts beyond the keys read the outer row; an IN keeps (keys, IN
// value) with the NULL values apart; a scalar subquery keeps one row per key value (per
// group for an aggregate) with its value. Each answers one outer row per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/correlated/correlation_keys.h"
#include "keldorn-sql/executor/correlated/keyed_row_set.h"
#include "keldorn-sql/executor/correlated/view_query.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/sql_hooks.h"

namespace keldorn::sql {

// What the inner reads run on; borrowed.
struct LookupContext {
  const TableReader* from = nullptr;
  const Catalog* catalog = nullptr;
  const buffer::CancelFlag* cancel = nullptr;
};

struct ExistsLookup {
  KeyedRowSet rows;
  // The conjuncts beyond the keys that read the outer row, tested on each candidate.
  std::vector<Expr> residuals;
  ColumnMap inner_columns;  // of the candidate rows, which are whole inner rows then
  InnerSource inner;
  // The columns of a view's rows, which `inner` points to.
  std::shared_ptr<const TableSchema> view_columns;
};

struct InLookup {
  KeyedRowSet present;      // the key values of every inner row
  KeyedRowSet values;       // keys and IN value, the non-NULL values
  KeyedRowSet null_values;  // the keys of rows whose IN value is NULL
};

// How a scalar subquery's answer is found; none when it cannot be decorrelated.
struct ScalarShape {
  bool aggregate = false;
  Value empty_value;  // an aggregate's value over no row: 0 for COUNT, else NULL
};

struct ScalarLookup {
  KeyedRowSet rows;  // the key values, then the subquery's value
  ScalarShape shape;
};

SqlResult<ExistsLookup> build_exists_lookup(const LookupContext& ctx, const SelectStmt& subquery,
                                            const TableSchema& inner,
                                            std::span<const CorrelationKey> keys,
                                            const OuterSource& outer);
// The same over a view: its body runs once and the subquery's inner-only conjuncts
// filter its rows.
SqlResult<ExistsLookup> build_view_exists_lookup(const LookupContext& ctx,
                                                 const SelectStmt& subquery, ViewRows rows,
                                                 std::shared_ptr<const TableSchema> columns,
                                                 std::span<const CorrelationKey> keys,
                                                 const OuterSource& outer);
// The columns of a view's rows as a relation named by the view.
std::shared_ptr<const TableSchema> view_row_columns(const ViewDef& view, const ViewRows& rows);

SqlResult<InLookup> build_in_lookup(const LookupContext& ctx, const SelectStmt& subquery,
                                    const TableSchema& inner, std::span<const CorrelationKey> keys,
                                    const OuterSource& outer, std::uint8_t in_collation);

std::optional<ScalarShape> classify_scalar_subquery(const SelectStmt& subquery,
                                                    const TableSchema& inner);
SqlResult<ScalarLookup> build_scalar_lookup(const LookupContext& ctx, const SelectStmt& subquery,
                                            const TableSchema& inner,
                                            std::span<const CorrelationKey> keys,
                                            const OuterSource& outer, ScalarShape shape);
// The subquery's value for one outer row; none (the decline) when an aggregate's row
// matches two groups, which only collations that equate separate groups can cause.
// "more than one row" for a plain subquery matching two inner rows.
SqlResult<std::optional<Value>> scalar_value_for_row(const ScalarLookup& lookup,
                                                     std::span<const Value> row);
// One value per outer row, in order; the first decline or failure ends it.
SqlResult<std::optional<std::vector<Value>>> scalar_values_for_rows(
    const ScalarLookup& lookup, std::span<const Row> rows, const buffer::CancelFlag* cancel);

// The per-row answers, each a plain truth (NULL counts as false).
SqlResult<bool> eval_correlated_exists(const ExistsLookup& lookup, std::span<const Value> row,
                                       const ColumnMap& outer_columns, const OuterSource& outer,
                                       const buffer::CancelFlag* cancel);
// The IN's answer for one outer row whose key values `scratch` holds, in key order, as
// an IN over the inner values of those keys answers: TRUE, FALSE or NULL. `left` gives
// the left operand's value and is asked only when some inner row has those keys.
SqlResult<Value> correlated_in_value(const InLookup& lookup, bool negated,
                                     std::vector<Value>& scratch,
                                     txn::FunctionRef<SqlResult<Value>()> left);
// `scratch` holds the key values and the IN value between calls.
SqlResult<bool> eval_correlated_in(const InLookup& lookup, std::span<const std::size_t> keys,
                                   const Expr& left, bool negated, std::span<const Value> row,
                                   const ColumnMap& outer_columns, std::vector<Value>& scratch,
                                   const buffer::CancelFlag* cancel);

// The expression with every reference to the outer row (a name only the outer table
// has, or one qualified by the outer table's name or alias and not the inner one's)
// replaced by that row's value under the column's collation.
Expr bind_outer_references(const Expr& expr, std::span<const Value> row,
                           const ColumnMap& outer_columns, const ColumnMap& inner_columns,
                           const OuterSource& outer, const InnerSource& inner);

}  // namespace keldorn::sql
