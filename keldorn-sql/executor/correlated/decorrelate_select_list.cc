/*
 * Computes correlated scalar subqueries of a select list for all rows at once and turns them into
 * plain column reads. item_values decides whether an item qualifies and, if so, builds one lookup
 * and probes it with the rows. decorrelate_select_list appends the resulting values to the rows,
 * adds a matching schema column for each, and points the items at them by position. Items that do
 * not qualify keep their expression.
 */
#include "keldorn-sql/executor/correlated/decorrelate_select_list.h"

#include <fmt/format.h>

#include <utility>

#include "keldorn-sql/executor/correlated/decorrelation_analysis.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/expr_to_string.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

// A grouped or aggregating select is left alone, because its items are evaluated per group while
// the values here are computed per input row.
bool groups_rows(const SelectStmt& select) {
  if (!select.group_by.empty() || select.having) return true;
  for (const SelectItem& item : select.columns) {
    if (item.kind == SelectItem::Kind::Expr && contains_aggregate(item.expr, false)) return true;
  }
  return false;
}

// The item's value for every row, or none when it stays per row.
SqlResult<std::optional<std::vector<Value>>> item_values(const LookupContext& ctx,
                                                         const CteScope& ctes,
                                                         const OuterSource& outer, const Expr& item,
                                                         std::span<const Row> rows) {
  // The whole item must be the subquery; one nested in a larger expression, as in 1 + (SELECT
  // ...), stays per row.
  const auto* scalar = item.get_if<Expr::ScalarSubquery>();
  if (scalar == nullptr) return std::nullopt;
  const SelectStmt& sub = *scalar->subquery;
  if (!subquery_reads_outer_source(sub, outer, *ctx.catalog)) return std::nullopt;
  const TableSchema* inner = subquery_table(sub, *ctx.catalog, ctes);
  if (inner == nullptr) return std::nullopt;
  const std::vector<CorrelationKey> keys = correlation_keys_of(sub, *inner, outer);
  auto shape = classify_scalar_subquery(sub, *inner);
  // The lookup finds inner rows by key alone, so a subquery without keys, or with further
  // conjuncts that read the outer row, cannot use it.
  if (!shape || keys.empty() || has_extra_correlated_conjuncts(sub, outer, *inner)) {
    return std::nullopt;
  }
  auto lookup = build_scalar_lookup(ctx, sub, *inner, keys, outer, std::move(*shape));
  if (!lookup) return std::unexpected(std::move(lookup.error()));
  return scalar_values_for_rows(*lookup, rows, ctx.cancel);
}

}  // namespace

SqlResult<void> decorrelate_select_list(const LookupContext& ctx, const CteScope& ctes,
                                        const OuterSource& outer, SelectStmt& select,
                                        std::vector<Row>& rows,
                                        std::vector<ColumnSchema>& columns) {
  if (groups_rows(select)) return {};
  const std::size_t width = columns.size();
  std::vector<std::vector<Value>> computed;
  // Items are rewritten in a copy that replaces the select's list at the very end, so an error
  // return leaves that list unchanged.
  std::vector<SelectItem> items = select.columns;
  for (SelectItem& item : items) {
    if (item.kind != SelectItem::Kind::Expr) continue;
    auto values = item_values(ctx, ctes, outer, item.expr, rows);
    if (!values) return std::unexpected(std::move(values.error()));
    if (!*values) continue;
    // The label must be taken before the expression is replaced, or it would be the text of the
    // InputRef.
    if (!item.alias) item.alias = expr_to_string(item.expr);
    // New columns follow the existing ones: with width 4, two replaced items read positions 4 and
    // 5, matching the order in which values and schema columns are appended below.
    item.expr = Expr(Expr::InputRef{width + computed.size(), std::nullopt});
    computed.push_back(std::move(**values));
  }
  if (computed.empty()) return {};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i % 256 == 0 && buffer::is_cancelled(ctx.cancel)) {
      return std::unexpected(interrupted_error());
    }
    rows[i].reserve(rows[i].size() + computed.size());
    // Each computed column must hold one value per row, as it is indexed by the row number; the
    // value is moved out, not copied.
    for (std::vector<Value>& column : computed) rows[i].push_back(std::move(column[i]));
  }
  if (buffer::is_cancelled(ctx.cancel)) return std::unexpected(interrupted_error());
  for (std::size_t j = 0; j < computed.size(); ++j) {
    ColumnSchema column;
    // No statement can name it: the item reads it by position.
    column.name = fmt::format("\x1f{}", j);
    column.position = static_cast<std::uint16_t>(width + j);
    columns.push_back(std::move(column));
  }
  select.columns = std::move(items);
  return {};
}

}  // namespace keldorn::sql
