/*
 * Serves select items that repeat the ORDER BY distance by measuring the stored vector bytes in
 * place, so that the vector need not be decoded into the row. Planning checks that the statement
 * allows this and prepares the query vector, the measure and a reader for the other columns. Each
 * row then gets its distance appended after the table's columns, either while it is decoded or
 * afterwards if it was already decoded whole. The rewritten select items and the extended layout
 * refer to that extra column, so they belong only with rows completed here.
 */
#include "keldorn-sql/executor/ann_topk/projected_distance.h"

#include <algorithm>

#include "keldorn-sql/encoding/cell_tags.h"
#include "keldorn-sql/encoding/row_column.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/helpers/scan_layout_select.h"
#include "keldorn-sql/parser/expr_to_string.h"
#include "keldorn-sql/planner/vector_order_match.h"

namespace keldorn::sql {

namespace {

constexpr std::size_t kCacheLine = 64;

// A value fixed for the whole statement, so that measuring once stands for every row.
bool constant_operand(const Expr& expr) {
  if (expr.get_if<Expr::Literal>() != nullptr || expr.get_if<Expr::Parameter>() != nullptr) {
    return true;
  }
  const auto* cast = expr.get_if<Expr::Cast>();
  return cast != nullptr && constant_operand(*cast->expr);
}

// Finds the column's index in value_columns and returns the entry at that index in
// physical_positions. With value_columns {1, 3} and physical_positions {0, 2}, column 3 is in slot
// 2; a column not listed has no slot.
std::optional<std::size_t> projected_physical_slot(const TableSchema& table, std::size_t column) {
  for (std::size_t i = 0; i < table.value_columns.size(); ++i) {
    if (table.value_columns[i] == column && i < table.physical_positions.size()) {
      return table.physical_positions[i];
    }
  }
  return std::nullopt;
}

}  // namespace

// An empty optional means the statement does not qualify and is not a failure; an error comes only
// from evaluating the query operand.
SqlResult<std::optional<ProjectedDistance>> ProjectedDistance::plan(
    const AnnTopKPlan& plan, const SelectStmt& select, const TableSchema& table,
    const buffer::CancelFlag* cancel) {
  const auto shape = vector_order_shape(select, table);
  if (!shape || !constant_operand(*shape->order->right)) return std::nullopt;
  const Expr& order = select.order_by.front().expr;
  ProjectedDistance out(table);
  for (std::size_t i = 0; i < select.columns.size(); ++i) {
    const SelectItem& item = select.columns[i];
    if (item.kind == SelectItem::Kind::Expr && item.expr == order) out.items_.push_back(i);
  }
  if (out.items_.empty()) return std::nullopt;
  const ColumnSchema& column = *shape->column;
  if (column.is_virtual() || column.position != plan.vector_column) return std::nullopt;
  const auto slot = projected_physical_slot(table, column.position);
  if (!slot) return std::nullopt;
  // What the statement reads once the repeats and the ORDER BY are served here.
  SelectStmt rest = select;
  rest.order_by.clear();
  // With the repeats turned into NULL literals, the vector column counts as needed only if
  // something else reads it, such as a plain select of the column. In that case it must be decoded
  // anyway and the plan is given up.
  for (const std::size_t i : out.items_) rest.columns[i].expr = Expr(Expr::Literal{Value::null()});
  const std::vector<std::size_t> needed = select_needed_columns(table, rest);
  if (std::find(needed.begin(), needed.end(), column.position) != needed.end()) {
    return std::nullopt;
  }
  const ColumnMap columns = build_column_map(table.columns);
  EvalContext context;
  context.columns = &columns;
  context.cancel = cancel;
  // No row is set in the context, which works because the operand was checked to be constant.
  auto query = eval_expr(*shape->order->right, context);
  if (!query) return std::unexpected(std::move(query.error()));
  if (query->tag() != ValueTag::Vector) return std::nullopt;
  out.vector_column_ = column.position;
  out.vector_slot_ = *slot;
  out.query_ = std::move(*query);
  // The cast goes by number, so the matcher's metric and VectorMetric must number the metrics
  // alike.
  out.metric_ = static_cast<VectorMetric>(shape->metric);
  out.measure_ = std::make_shared<const StoredVectorDistance>(out.query_.as_vector(), out.metric_);
  out.lean_reader_ = std::make_shared<const VectorRowReader>(
      table, std::make_shared<const ColumnScanLayout>(build_scan_layout(table, needed)), cancel);
  return out;
}

// A stored vector of the query's dimension is measured from its bytes, and a NULL cell gives a
// NULL distance; both use the lean reader. Whatever else is found, such as a vector of another
// dimension, goes through the whole row and complete(), so the general distance function decides
// the value or the error.
SqlResult<Row> ProjectedDistance::decode(const VectorRowReader& whole,
                                         std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> value) const {
  std::optional<Value> distance;
  std::span<const std::uint8_t> payload;
  if (const auto found = find_cell(value, vector_slot_)) {
    if (found->tag == cell_tag::kVector) {
      payload = value.subspan(found->payload_start, found->payload_size);
    }
  } else if (auto cell = decode_row_column(value, vector_slot_);
             cell && cell->kind == CellView::Kind::Null) {
    distance = Value::null();
  }
  const std::uint8_t* stored = nullptr;
  if (!payload.empty()) {
    if (const auto count = vector_payload_count(payload);
        count && *count == measure_->dimension()) {
      stored = payload.data() + 2;
      // The vector, most of the row, is asked for from memory before the other cells
      // are decoded, so that its lines arrive while they are.
      for (std::size_t at = 0; at < *count * sizeof(float); at += kCacheLine) {
        __builtin_prefetch(stored + at);
      }
    }
  }
  if (stored == nullptr && !distance) {
    auto row = whole.decode(key, value);
    if (!row) return std::unexpected(std::move(row.error()));
    if (auto completed = complete(*row); !completed) {
      return std::unexpected(std::move(completed.error()));
    }
    return row;
  }
  auto row = lean_reader_->decode(key, value);
  if (!row) return std::unexpected(std::move(row.error()));
  if (stored != nullptr) {
    const auto measured = measure_->measure(stored);
    row->push_back(measured ? Value::real(*measured) : Value::null());
  } else {
    row->push_back(std::move(*distance));
  }
  return row;
}

// Takes a row that holds the decoded vector, so not one from the lean reader, and must run once
// per row: a second call would append another column.
SqlResult<void> ProjectedDistance::complete(Row& row) const {
  if (vector_column_ >= row.size()) {
    return std::unexpected(SqlError::plan("ANN row without its vector column (internal error)"));
  }
  auto distance = vector_distance(row[vector_column_], query_, metric_);
  if (!distance) return std::unexpected(std::move(distance.error()));
  row.push_back(std::move(*distance));
  return {};
}

std::vector<SelectItem> ProjectedDistance::select_items(std::span<const SelectItem> items) const {
  std::vector<SelectItem> out(items.begin(), items.end());
  for (const std::size_t i : items_) {
    SelectItem& item = out[i];
    // The alias is taken before the expression is replaced, so the result column keeps the text of
    // the distance expression as its name. For a table of 3 columns the new reference is to index
    // 3, the appended distance.
    if (!item.alias) item.alias = expr_to_string(item.expr);
    item.expr = Expr(Expr::InputRef{table_->columns.size(), std::nullopt});
  }
  return out;
}

std::vector<ColumnSchema> ProjectedDistance::row_layout() const {
  std::vector<ColumnSchema> layout = table_->columns;
  ColumnSchema appended;
  appended.data_type = DataType{ValueTag::Real};
  appended.position = static_cast<std::uint16_t>(layout.size());
  layout.push_back(std::move(appended));
  return layout;
}

}  // namespace keldorn::sql
