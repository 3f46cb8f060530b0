/*
 * Builds and probes the in-memory indexes that answer correlated EXISTS, IN and scalar subqueries.
 * A builder turns the subquery into a plain read of its inner table, free of outer references,
 * runs it once and indexes the rows by the correlation keys; for a view it filters and indexes
 * rows it is handed. The evaluating functions then probe with values of one outer row. The two
 * halves share a layout: key columns lead each row in key order with the value after them, except
 * where whole inner rows are kept and key positions are found by name.
 */
#include "keldorn-sql/executor/correlated/decorrelated_lookups.h"

#include <utility>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/executor/correlated/decorrelation_analysis.h"
#include "keldorn-sql/executor/helpers/group_eval_scope.h"
#include "keldorn-sql/executor/select/execute_select.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/expr_operands.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

SelectItem column_item(std::string name) {
  SelectItem item;
  item.expr = Expr(Expr::Column{std::move(name)});
  return item;
}

// SELECT <key columns>, <extra items> FROM <the subquery's table> WHERE <its inner-only
// conjuncts> [GROUP BY <key columns>].
SelectStmt inner_read(const SelectStmt& subquery, const TableSchema& inner,
                      std::span<const CorrelationKey> keys, const OuterSource& outer,
                      std::vector<SelectItem> extra, bool grouped) {
  SelectStmt read;
  // Keys come first so that leading_key_columns can number them from 0. Keys a and b with one
  // extra item v give positions 0, 1 and 2.
  for (const CorrelationKey& key : keys) read.columns.push_back(column_item(key.inner_column));
  read.columns.insert(read.columns.end(), std::make_move_iterator(extra.begin()),
                      std::make_move_iterator(extra.end()));
  read.from = subquery.from;
  read.from_alias = subquery.from_alias;
  // Conjuncts that read the outer row are left out, as this read has none. The callers answer for
  // them, through the key probe or through residuals.
  read.where_clause =
      split_correlated_conjuncts(subquery.where_clause, outer, inner_source_of(subquery, inner))
          .inner_filter;
  // One group per key gives one aggregate per key. A key without inner rows has no group at all,
  // which is why ScalarShape carries a value for that case.
  if (grouped) {
    for (const CorrelationKey& key : keys)
      read.group_by.push_back(Expr(Expr::Column{key.inner_column}));
  }
  return read;
}

SqlResult<std::vector<Row>> run_inner_read(const LookupContext& ctx, const SelectStmt& read) {
  if (buffer::is_cancelled(ctx.cancel)) return std::unexpected(interrupted_error());
  // The read runs with an empty CTE scope, so the statement's CTEs are not visible to it.
  const CteScope no_ctes;
  auto result = execute_select(*ctx.from, *ctx.catalog, read, no_ctes);
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(result->rows);
}

// The positions fit rows made by inner_read with these keys. Builders that keep whole inner rows
// overwrite them.
std::vector<KeyColumn> leading_key_columns(std::span<const CorrelationKey> keys) {
  std::vector<KeyColumn> columns;
  for (std::size_t i = 0; i < keys.size(); ++i) columns.push_back({i, keys[i].collation});
  return columns;
}

// Entry i is where the outer row holds the value compared with key column i, so both lists must
// keep the order of `keys`.
std::vector<std::size_t> outer_positions(std::span<const CorrelationKey> keys) {
  std::vector<std::size_t> positions;
  for (const CorrelationKey& key : keys) positions.push_back(key.outer_position);
  return positions;
}

std::vector<std::size_t> leading_positions(std::size_t n) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < n; ++i) positions.push_back(i);
  return positions;
}

// Turns the marker for no collation into 0, so that it is never cast to Collation or used as a
// key's collation.
std::uint8_t key_collation_byte(std::uint8_t collation) {
  return collation == kNoCollationByte ? 0 : collation;
}

// An unqualified name found in the inner table counts as inner even if the outer table has it too,
// as SQL scoping has the inner name hide the outer. An expression without column references
// passes.
bool only_inner_references(const Expr& e, const InnerSource& inner) {
  std::vector<ColumnRef> refs;
  collect_named_column_refs(e, refs);
  for (const ColumnRef& ref : refs) {
    if (ref.qualifier && !names_inner_source(*ref.qualifier, inner)) return false;
    if (!table_has_column(ref.name, *inner.table)) return false;
  }
  return true;
}

// Replaces references to the outer row by that row's values and leaves inner ones for eval_expr to
// read from the candidate.
void bind_in_place(Expr& e, std::span<const Value> row, const ColumnMap& outer_columns,
                   const ColumnMap& inner_columns, const OuterSource& outer,
                   const InnerSource& inner) {
  std::optional<std::size_t> position;
  if (const auto* c = e.get_if<Expr::Column>()) {
    auto local = inner_columns.resolve_column(base::ascii_lower(c->name));
    // The inner scope is asked first, so an `id` present in both tables stays an inner reference.
    // Any failure but not-found also stops here, leaving the reference for evaluation to deal with
    // rather than binding it to the outer row.
    if (local || local.error().kind() != SqlErrorKind::ColumnNotFound) return;
    if (auto p = outer_columns.resolve_column(base::ascii_lower(c->name))) position = *p;
  } else if (const auto* q = e.get_if<Expr::QualifiedColumn>()) {
    const std::string qualifier = base::ascii_lower(q->table);
    // A qualifier that names both sources means the inner one, so it is not bound.
    if (!names_outer_source(qualifier, outer) || names_inner_source(qualifier, inner)) return;
    if (auto p = outer_columns.resolve_column(base::ascii_lower(q->column))) position = *p;
  } else {
    // Any other node is searched through its operands. The second callback leaves nested SELECTs
    // untouched.
    for_each_operand(
        e,
        [&](Expr& operand) {
          bind_in_place(operand, row, outer_columns, inner_columns, outer, inner);
          return true;
        },
        [](Box<SelectStmt>&) { return true; });
    return;
  }
  // A position past the end of the row leaves the reference unbound instead of reading out of
  // range.
  if (!position || *position >= row.size()) return;
  const auto collations = outer_columns.collations();
  const std::uint8_t collation = *position < collations.size() ? collations[*position] : 0;
  // The value keeps its column's collation, which a bare literal would lose and so could compare
  // differently. The assignment destroys the node that `c` or `q` points into, so neither may be
  // used after it.
  e = Expr(
      Expr::BoundColumn{row[*position], static_cast<Collation>(key_collation_byte(collation))});
}

}  // namespace

Expr bind_outer_references(const Expr& expr, std::span<const Value> row,
                           const ColumnMap& outer_columns, const ColumnMap& inner_columns,
                           const OuterSource& outer, const InnerSource& inner) {
  // Works on a copy, because the same residual is bound again for other outer rows.
  Expr bound = expr;
  bind_in_place(bound, row, outer_columns, inner_columns, outer, inner);
  return bound;
}

SqlResult<ExistsLookup> build_exists_lookup(const LookupContext& ctx, const SelectStmt& subquery,
                                            const TableSchema& inner,
                                            std::span<const CorrelationKey> keys,
                                            const OuterSource& outer) {
  ExistsLookup lookup;
  lookup.inner = inner_source_of(subquery, inner);
  // What is left here must be evaluated for each candidate, and that decides the layout: key
  // columns alone when it is empty, whole inner rows otherwise.
  lookup.residuals =
      split_correlated_conjuncts(subquery.where_clause, outer, lookup.inner).outer_referencing;
  std::vector<KeyColumn> key_columns = leading_key_columns(keys);
  SelectStmt read;
  if (lookup.residuals.empty()) {
    read = inner_read(subquery, inner, keys, outer, {}, false);
  } else {
    // The candidates are whole inner rows, as the table lays them out.
    std::vector<SelectItem> every_column;
    for (const ColumnSchema& c : inner.columns) every_column.push_back(column_item(c.name));
    // No keys are passed, as putting them in front would shift every column away from its table
    // position.
    read = inner_read(subquery, inner, {}, outer, std::move(every_column), false);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // For a table (id, ref, qty) with the key on ref, the position changes from 0 to 1. The
      // dereference relies on each key naming a column of `inner`.
      key_columns[i].position = *column_position(inner, keys[i].inner_column);
    }
    lookup.inner_columns = build_column_map(inner.columns);
  }
  auto rows = run_inner_read(ctx, read);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (lookup.residuals.empty()) {
    // Only whether a key is present is asked: one row per distinct key is indexed.
    auto tuples = distinct_key_tuples(*rows, key_columns, ctx.cancel);
    if (!tuples) return std::unexpected(std::move(tuples.error()));
    *rows = std::move(*tuples);
  }
  auto set = KeyedRowSet::build(std::move(*rows), key_columns, outer_positions(keys), ctx.cancel);
  if (!set) return std::unexpected(std::move(set.error()));
  lookup.rows = std::move(*set);
  return lookup;
}

std::shared_ptr<const TableSchema> view_row_columns(const ViewDef& view, const ViewRows& rows) {
  auto schema = std::make_shared<TableSchema>();
  schema->name = base::ascii_lower(view.name);
  for (std::size_t i = 0; i < rows.result.columns.size(); ++i) {
    ColumnSchema column;
    // Names are lowered because bind_in_place lowers a reference before resolving it.
    column.name = base::ascii_lower(rows.result.columns[i]);
    column.position = static_cast<std::uint16_t>(i);
    // The collation list may be shorter than the columns; a column without an entry, or marked as
    // having none, keeps the schema's default.
    if (i < rows.collations.size() && rows.collations[i] != kNoCollationByte) {
      column.collation = static_cast<Collation>(rows.collations[i]);
    }
    schema->columns.push_back(std::move(column));
  }
  return schema;
}

SqlResult<ExistsLookup> build_view_exists_lookup(const LookupContext& ctx,
                                                 const SelectStmt& subquery, ViewRows rows,
                                                 std::shared_ptr<const TableSchema> columns,
                                                 std::span<const CorrelationKey> keys,
                                                 const OuterSource& outer) {
  ExistsLookup lookup;
  // The lookup shares ownership of the schema because `inner` refers to it. It has to be stored
  // before the next line uses it.
  lookup.view_columns = std::move(columns);
  lookup.inner = inner_source_of(subquery, *lookup.view_columns);
  CorrelatedConjunctSplit split =
      split_correlated_conjuncts(subquery.where_clause, outer, lookup.inner);
  lookup.residuals = std::move(split.outer_referencing);
  lookup.inner_columns = build_column_map(lookup.view_columns->columns);
  std::vector<Row> kept;
  EvalContext context;
  context.columns = &lookup.inner_columns;
  context.cancel = ctx.cancel;
  for (std::size_t i = 0; i < rows.result.rows.size(); ++i) {
    if (i % 256 == 0 && buffer::is_cancelled(ctx.cancel)) {
      return std::unexpected(interrupted_error());
    }
    Row& row = rows.result.rows[i];
    // No inner read takes place for a view, so the subquery's inner-only conjuncts are applied
    // here by hand.
    if (split.inner_filter) {
      context.row = row;
      auto keep = eval_expr(*split.inner_filter, context);
      if (!keep) return std::unexpected(std::move(keep.error()));
      if (!condition_truth(*keep)) continue;
    }
    // The row is moved out only after the filter has read it through `context.row`, and the source
    // is not used again.
    kept.push_back(std::move(row));
  }
  std::vector<KeyColumn> key_columns = leading_key_columns(keys);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The kept rows have the view's full width, so key positions come from the column names.
    key_columns[i].position = *column_position(*lookup.view_columns, keys[i].inner_column);
  }
  auto set = KeyedRowSet::build(std::move(kept), key_columns, outer_positions(keys), ctx.cancel);
  if (!set) return std::unexpected(std::move(set.error()));
  lookup.rows = std::move(*set);
  return lookup;
}

SqlResult<InLookup> build_in_lookup(const LookupContext& ctx, const SelectStmt& subquery,
                                    const TableSchema& inner, std::span<const CorrelationKey> keys,
                                    const OuterSource& outer, std::uint8_t in_collation) {
  // The value is read by position, so its output name is dropped.
  std::vector<SelectItem> extra{subquery.columns[0]};
  extra[0].alias.reset();
  auto rows =
      run_inner_read(ctx, inner_read(subquery, inner, keys, outer, std::move(extra), false));
  if (!rows) return std::unexpected(std::move(rows.error()));
  const std::size_t k = keys.size();
  // NULL values are held apart because IN must tell a match from an unknown. For one key with
  // values 1 and NULL, `present` gets both rows, `values` the 1 and `null_values` the NULL.
  std::vector<Row> with_value, with_null;
  // Rows are copied rather than moved, since the full list goes into `present` below.
  for (const Row& row : *rows) {
    (row[k].is_null() ? with_null : with_value).push_back(row);
  }
  const std::vector<KeyColumn> key_columns = leading_key_columns(keys);
  std::vector<KeyColumn> value_columns = key_columns;
  // The value joins the keys as the last indexed column, compared under the collation of the IN
  // itself.
  value_columns.push_back({k, key_collation_byte(in_collation)});
  // Probes read from a scratch buffer, not the outer row: k key values, then the left operand at
  // k. With two keys the positions are 0, 1 and 2.
  const std::vector<std::size_t> probe = leading_positions(k + 1);
  auto present = KeyedRowSet::build(std::move(*rows), key_columns, probe, ctx.cancel);
  if (!present) return std::unexpected(std::move(present.error()));
  auto values = KeyedRowSet::build(std::move(with_value), value_columns, probe, ctx.cancel);
  if (!values) return std::unexpected(std::move(values.error()));
  auto nulls = KeyedRowSet::build(std::move(with_null), key_columns, probe, ctx.cancel);
  if (!nulls) return std::unexpected(std::move(nulls.error()));
  return InLookup{std::move(*present), std::move(*values), std::move(*nulls)};
}

std::optional<ScalarShape> classify_scalar_subquery(const SelectStmt& subquery,
                                                    const TableSchema& inner) {
  if (!is_simple_subquery(subquery)) return std::nullopt;
  if (subquery.columns.size() != 1 || subquery.columns[0].kind != SelectItem::Kind::Expr) {
    return std::nullopt;
  }
  const Expr& value = subquery.columns[0].expr;
  // The value is computed during the inner read, where no outer row exists.
  if (!only_inner_references(value, inner_source_of(subquery, inner))) return std::nullopt;
  // An outer row without inner rows finds no group, so the answer for no input is fixed here: 0
  // for a count.
  if (value.kind() == Expr::Kind::CountStar) return ScalarShape{true, Value::integer(0)};
  if (const auto* f = value.get_if<Expr::Function>();
      f != nullptr && is_aggregate_function(f->name, f->args.size())) {
    for (const Expr& arg : f->args) {
      if (contains_aggregate(arg, true)) return std::nullopt;
    }
    const bool count = base::ascii_lower(f->name) == "count";
    return ScalarShape{true, count ? Value::integer(0) : Value::null()};
  }
  // DISTINCT would merge two equal values into one row, whereas the lookup would see two matches,
  // so it is refused; under a lone aggregate it changes nothing, as there is a single row. An
  // aggregate inside a larger expression is refused too: `count(*) + 1` over no rows is 1, neither
  // of the empty values known here.
  if (subquery.distinct || contains_aggregate(value, true)) return std::nullopt;
  return ScalarShape{false, Value::null()};
}

SqlResult<ScalarLookup> build_scalar_lookup(const LookupContext& ctx, const SelectStmt& subquery,
                                            const TableSchema& inner,
                                            std::span<const CorrelationKey> keys,
                                            const OuterSource& outer, ScalarShape shape) {
  std::vector<SelectItem> extra{subquery.columns[0]};
  extra[0].alias.reset();
  auto rows = run_inner_read(
      ctx, inner_read(subquery, inner, keys, outer, std::move(extra), shape.aggregate));
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto set = KeyedRowSet::build(std::move(*rows), leading_key_columns(keys), outer_positions(keys),
                                ctx.cancel);
  if (!set) return std::unexpected(std::move(set.error()));
  return ScalarLookup{std::move(*set), std::move(shape)};
}

SqlResult<std::optional<Value>> scalar_value_for_row(const ScalarLookup& lookup,
                                                     std::span<const Value> row) {
  const Row* match = nullptr;
  std::size_t matches = 0;
  auto walked = lookup.rows.probe_join_row(row, [&](const Row& r) {
    match = &r;
    // Stops at the second match, as two are enough to decide the outcome.
    return ++matches < 2;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (matches == 0) return lookup.shape.empty_value;
  // The selected value is the last column that inner_read laid out, after the keys.
  if (matches == 1) return match->back();
  // Groups are formed by the read's GROUP BY but matched under the key's collation, so one outer
  // key may meet several, as 'a' and 'A' would when case is ignored. Their aggregates cannot be
  // merged here, and an empty optional hands the decision back.
  if (lookup.shape.aggregate) return std::optional<Value>();
  return std::unexpected(SqlError::subquery_multiple_rows());
}

SqlResult<std::optional<std::vector<Value>>> scalar_values_for_rows(
    const ScalarLookup& lookup, std::span<const Row> rows, const buffer::CancelFlag* cancel) {
  std::vector<Value> values;
  values.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i % 256 == 0 && buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    auto value = scalar_value_for_row(lookup, rows[i]);
    if (!value) return std::unexpected(std::move(value.error()));
    // One unsettled row gives up the whole conjunct and the values gathered so far, since the
    // caller needs a value for every row.
    if (!*value) return std::optional<std::vector<Value>>();
    values.push_back(std::move(**value));
  }
  return std::optional<std::vector<Value>>(std::move(values));
}

SqlResult<bool> eval_correlated_exists(const ExistsLookup& lookup, std::span<const Value> row,
                                       const ColumnMap& outer_columns, const OuterSource& outer,
                                       const buffer::CancelFlag* cancel) {
  // With no residuals the presence of the key is the whole answer.
  if (lookup.residuals.empty()) return lookup.rows.contains(row);
  std::vector<Expr> bound;
  EvalContext context;
  context.columns = &lookup.inner_columns;
  context.cancel = cancel;
  bool found = false;
  std::optional<SqlError> failure;
  auto walked = lookup.rows.probe_join_row(row, [&](const Row& candidate) {
    // Binding waits for the first candidate, so an outer row without one costs nothing, and later
    // candidates reuse the result.
    if (bound.empty()) {
      for (const Expr& e : lookup.residuals) {
        bound.push_back(bind_outer_references(e, row, outer_columns, lookup.inner_columns, outer,
                                              lookup.inner));
      }
    }
    context.row = candidate;
    for (const Expr& e : bound) {
      auto v = eval_expr(e, context);
      if (!v) {
        // The callback can only say whether to go on, so the error is carried out through
        // `failure` and returned after the walk.
        failure = std::move(v.error());
        return false;
      }
      // True means go on to the next candidate: this one failed a conjunct, and all must hold.
      if (!condition_truth(*v)) return true;
    }
    found = true;
    return false;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (failure) return std::unexpected(std::move(*failure));
  return found;
}

// On entry `scratch` holds exactly the outer row's key values, and it holds them again on return.
// For a key with values 1 and NULL, `1 IN` is true, while `2 IN` and `2 NOT IN` are both NULL;
// with only the value 1, `2 NOT IN` is true.
SqlResult<Value> correlated_in_value(const InLookup& lookup, bool negated,
                                     std::vector<Value>& scratch,
                                     txn::FunctionRef<SqlResult<Value>()> left) {
  auto present = lookup.present.contains(scratch);
  if (!present) return std::unexpected(std::move(present.error()));
  // Over an empty set IN is false and NOT IN true even for a NULL left operand, so this comes
  // before the left side, which is not evaluated at all.
  if (!*present) return Value::boolean(negated);
  auto value = left();
  if (!value) return value;
  if (value->is_null()) return Value::null();
  scratch.push_back(std::move(*value));
  auto found = lookup.values.contains(scratch);
  // Removed before the error check, so the buffer is back to the keys on every path and the NULL
  // probe sees keys only.
  scratch.pop_back();
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) return Value::boolean(!negated);
  // Asked last, because a real match outweighs a NULL in the set.
  auto null = lookup.null_values.contains(scratch);
  if (!null) return std::unexpected(std::move(null.error()));
  return *null ? Value::null() : Value::boolean(negated);
}

SqlResult<bool> eval_correlated_in(const InLookup& lookup, std::span<const std::size_t> keys,
                                   const Expr& left, bool negated, std::span<const Value> row,
                                   const ColumnMap& outer_columns, std::vector<Value>& scratch,
                                   const buffer::CancelFlag* cancel) {
  scratch.clear();
  // `keys` must list the outer positions in the order the lookup's key columns were built.
  for (std::size_t p : keys) scratch.push_back(row[p]);
  EvalContext context;
  context.columns = &outer_columns;
  context.row = row;
  context.cancel = cancel;
  // The left operand is passed as a callback, so a row whose key has no inner rows never evaluates
  // it or fails on it.
  auto value = correlated_in_value(lookup, negated, scratch,
                                   [&]() -> SqlResult<Value> { return eval_expr(left, context); });
  if (!value) return std::unexpected(std::move(value.error()));
  return condition_truth(*value);
}

}  // namespace keldorn::sql
