/*
 * Evaluates a RETURNING list once for each changed row. The column names are laid out first, and
 * each row then appends its values in the same item order, so a change to how an item expands must
 * be made in both places or names and values no longer line up. A single column map serves the
 * current, old and new versions, since all three have the table's layout.
 */
#include "keldorn-sql/executor/helpers/returning_rows.h"

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/parser/expr_to_string.h"

namespace keldorn::sql {

namespace {

using Kind = SelectItem::Kind;

std::vector<std::string> returning_names(const TableSchema& table,
                                         std::span<const SelectItem> items) {
  std::vector<std::string> names;
  for (const SelectItem& item : items) {
    if (item.kind == Kind::Expr) {
      names.push_back(item.alias ? *item.alias : expr_to_string(item.expr));
      continue;
    }
    // An item that is not an expression expands to the full table, so *, old.* and new.* give the
    // same names.
    for (const ColumnSchema& column : table.columns) names.push_back(column.name);
  }
  return names;
}

// Takes the width separately because a missing version must still fill its columns. For an INSERT
// into a three-column table, old.* appends three NULLs and new.* the three inserted values.
void append_version(const Row* version, std::size_t width, Row& out) {
  for (std::size_t i = 0; i < width; ++i) {
    out.push_back(version != nullptr ? (*version)[i] : Value::null());
  }
}

}  // namespace

SqlResult<QueryResult> build_returning(const TableSchema& table, std::span<const SelectItem> items,
                                       const ChangedRows& changed,
                                       const buffer::CancelFlag* cancel) {
  QueryResult result;
  result.columns = returning_names(table, items);
  const ColumnMap columns = build_column_map(table.columns);
  const std::size_t width = table.columns.size();
  result.rows.reserve(changed.rows().size());
  for (const ChangedRow& entry : changed.rows()) {
    // Needs at least one version to be present, which each of the recording methods of ChangedRows
    // provides. A deleted row has no `after`, so its old version is read.
    const Row& current = entry.after ? *entry.after : *entry.before;
    // These are views into the rows held by `changed`, not copies; the one for an absent version
    // stays empty.
    std::optional<std::span<const Value>> before;
    std::optional<std::span<const Value>> after;
    if (entry.before) before = *entry.before;
    if (entry.after) after = *entry.after;
    EvalContext context;
    context.columns = &columns;
    context.row = current;
    context.cancel = cancel;
    context.trigger_columns = &columns;
    context.old_row = before;
    context.new_row = after;
    Row out;
    out.reserve(result.columns.size());
    for (const SelectItem& item : items) {
      switch (item.kind) {
        case Kind::AllColumns:
          append_version(&current, width, out);
          break;
        case Kind::AllFromOld:
          append_version(entry.before ? &*entry.before : nullptr, width, out);
          break;
        case Kind::AllFromNew:
          append_version(entry.after ? &*entry.after : nullptr, width, out);
          break;
        case Kind::Expr: {
          auto value = eval_expr(item.expr, context);
          if (!value) return std::unexpected(std::move(value.error()));
          out.push_back(std::move(*value));
          break;
        }
      }
    }
    result.rows.push_back(std::move(out));
  }
  return result;
}

}  // namespace keldorn::sql
