#include "keldorn-sql/executor/select/select_list.h"

#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/json/cancellation_poll.h"

namespace keldorn::sql {

SqlResult<std::vector<Row>> project_select_items(std::span<const Row> rows,
                                                 std::span<const SelectItem> items,
                                                 std::span<const ColumnSchema> input_columns,
                                                 const ColumnMap& input_map,
                                                 const buffer::CancelFlag* cancel,
                                                 const SlotSource* applier) {
  for (const SelectItem& item : items) {
    if (item.kind == SelectItem::Kind::AllFromOld || item.kind == SelectItem::Kind::AllFromNew) {
      return std::unexpected(SqlError::unsupported(fmt::format(
          "{} outside RETURNING", item.kind == SelectItem::Kind::AllFromOld ? "OLD.*" : "NEW.*")));
    }
  }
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
    for (const SelectItem& item : items) {
      if (item.kind == SelectItem::Kind::AllColumns) {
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

}  // namespace keldorn::sql
