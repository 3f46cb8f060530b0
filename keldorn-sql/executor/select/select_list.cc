/*
 * Computes the output values of a select list for rows already in memory. Both entry points refuse
 * OLD.* and NEW.* first, then resolve plain column references to positions once, so that the loop
 * over the rows copies those values by index and calls the evaluator only for the remaining
 * expressions. The overload that takes ownership of the rows can also hand them back untouched
 * when the projection would change nothing.
 */
#include "keldorn-sql/executor/select/select_list.h"

#include <optional>
#include <string>
#include <string_view>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/helpers/bind_input_columns.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

// Runs before any row is read, so the refusal does not depend on the input and is reported for an
// empty one too.
SqlResult<void> refuse_pseudo_row_items(std::span<const SelectItem> items) {
  for (const SelectItem& item : items) {
    if (item.kind == SelectItem::Kind::AllFromOld || item.kind == SelectItem::Kind::AllFromNew) {
      return std::unexpected(SqlError::unsupported(fmt::format(
          "{} outside RETURNING", item.kind == SelectItem::Kind::AllFromOld ? "OLD.*" : "NEW.*")));
    }
  }
  return {};
}

// A plain column reference is resolved once, not per row; one that does not resolve
// goes through the evaluator, which reports it (or reaches an outer scope).
std::vector<std::optional<std::size_t>> item_positions(std::span<const SelectItem> items,
                                                       const ColumnMap& input_map) {
  // Runs parallel to the items. An empty entry means a wildcard, a computed expression or a name
  // that did not resolve, and the projection handles these per row.
  std::vector<std::optional<std::size_t>> positions(items.size());
  for (std::size_t k = 0; k < items.size(); ++k) {
    const Expr& e = items[k].expr;
    if (items[k].kind != SelectItem::Kind::Expr) continue;
    // Starts as an error so that an expression which is no column reference ends like a failed
    // lookup, with its entry left empty. A qualifier that names a pseudo row is not looked up
    // either and stays with the evaluator.
    SqlResult<std::size_t> found = std::unexpected(SqlError::plan("not a column"));
    if (const auto* column = e.get_if<Expr::Column>()) {
      found = input_map.resolve_column(column->name);
    } else if (const auto* q = e.get_if<Expr::QualifiedColumn>();
               q != nullptr && !pseudo_row_qualifier(q->table)) {
      found = input_map.resolve_qualified_column(q->table, q->column);
    }
    if (found) positions[k] = *found;
  }
  return positions;
}

// Needs one position entry per item, since both are read with the same index.
SqlResult<std::vector<Row>> project_with_positions(
    std::span<const Row> rows, std::span<const SelectItem> items,
    std::span<const ColumnSchema> input_columns, const ColumnMap& input_map,
    const buffer::CancelFlag* cancel, const SlotSource* applier,
    std::span<const std::optional<std::size_t>> positions) {
  std::vector<Row> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i % 256 == 0 && buffer::is_cancelled(cancel)) {
      return std::unexpected(interrupted_error());
    }
    const Row& row = rows[i];
    EvalContext context;
    context.columns = &input_map;
    context.row = row;
    context.cancel = cancel;
    Row projected;
    projected.reserve(items.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
      const SelectItem& item = items[k];
      // A row too short for the resolved position falls through to the evaluator instead of being
      // read past its end. The value is copied, not moved, because the rows are only borrowed and
      // a list such as a, a reads the same column twice.
      if (positions[k] && *positions[k] < row.size()) {
        projected.push_back(row[*positions[k]]);
        continue;
      }
      if (item.kind == SelectItem::Kind::AllColumns) {
        // The wildcard's width follows the input columns, not the row: with three columns, a row
        // of two values gives a third that is NULL, and values beyond the third are left out.
        for (std::size_t c = 0; c < input_columns.size(); ++c) {
          projected.push_back(c < row.size() ? row[c] : Value::null());
        }
        continue;
      }
      auto value = eval_expr(item.expr, EvalCall{context, applier});
      if (!value) return std::unexpected(std::move(value.error()));
      projected.push_back(std::move(*value));
    }
    out.push_back(std::move(projected));
  }
  return out;
}

}  // namespace

SqlResult<std::vector<Row>> project_select_items(std::span<const Row> rows,
                                                 std::span<const SelectItem> items,
                                                 std::span<const ColumnSchema> input_columns,
                                                 const ColumnMap& input_map,
                                                 const buffer::CancelFlag* cancel,
                                                 const SlotSource* applier) {
  if (auto refused = refuse_pseudo_row_items(items); !refused) {
    return std::unexpected(refused.error());
  }
  return project_with_positions(rows, items, input_columns, input_map, cancel, applier,
                                item_positions(items, input_map));
}

SqlResult<std::vector<Row>> project_select_items(std::vector<Row>&& rows,
                                                 std::span<const SelectItem> items,
                                                 std::span<const ColumnSchema> input_columns,
                                                 const ColumnMap& input_map,
                                                 const buffer::CancelFlag* cancel,
                                                 const SlotSource* applier) {
  if (auto refused = refuse_pseudo_row_items(items); !refused) {
    return std::unexpected(refused.error());
  }
  const auto positions = item_positions(items, input_map);
  // Over input columns (a, b), the list a, b resolves to {0, 1} and passes, while b, a gives {1,
  // 0} and does not. An empty entry equals no index, so a wildcard or a computed item always takes
  // the projecting path.
  bool identity = true;
  for (std::size_t k = 0; identity && k < positions.size(); ++k) {
    identity = positions[k] == k;
  }
  // The positions alone do not prove identity: a row of three values under a list of two still has
  // to lose its last one. The first row of another width ends the loop.
  for (std::size_t i = 0; identity && i < rows.size(); ++i) {
    if (i % 256 == 0 && buffer::is_cancelled(cancel)) {
      return std::unexpected(interrupted_error());
    }
    identity = rows[i].size() == items.size();
  }
  // Rows already holding exactly the selected columns in order are the output.
  if (identity) return std::move(rows);
  return project_with_positions(rows, items, input_columns, input_map, cancel, applier, positions);
}

}  // namespace keldorn::sql
