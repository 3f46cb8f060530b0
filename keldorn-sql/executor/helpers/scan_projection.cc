/*
 * Compiles a select list into one of four projection forms and applies the chosen form to stored
 * entries. compile_plain_projection prefers a whole row, then columns of a table with a
 * single-column key, then columns in general, and turns to expressions when an item is not a known
 * column; an empty result means the list is not plain. project_scan_row dispatches on the form,
 * and the forms that need a full-width row decode it into `scratch`, which the caller can reuse
 * from row to row.
 */
#include "keldorn-sql/executor/helpers/scan_projection.h"

#include <algorithm>
#include <utility>

#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/helpers/scan_column_refs.h"
#include "keldorn-sql/executor/helpers/scan_layout_memo.h"
#include "keldorn-sql/parser/expr_to_string.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {

namespace {

bool is_json_path_test(BinaryOperator op) {
  return op == BinaryOperator::JsonPathExists || op == BinaryOperator::JsonPathMatch ||
         op == BinaryOperator::JsonPathExistsTz || op == BinaryOperator::JsonPathMatchTz;
}

// Nested operands come back through here, so each level of the recursion asks for stack headroom
// before it descends.
bool plain(const Expr& e) {
  return platform::with_stack_headroom([&] { return is_plain_scan_expr(e); });
}

// A missing operand makes the expression not plain, unlike the optional parts of a CASE, which are
// tested separately.
bool plain_box(const Box<Expr>& e) {
  return e && plain(*e);
}

bool all_plain(const std::vector<Expr>& list) {
  return std::all_of(list.begin(), list.end(), [](const Expr& e) { return plain(e); });
}

std::shared_ptr<const ColumnScanLayout> layout_over(const TableSchema& table,
                                                    std::span<const std::size_t> positions) {
  return shared_scan_layout(table, positions);
}

// True when putting the key before the cells in stored order already gives the row in column
// order: column 0 is the whole key, nothing is computed and no slot belongs to a dropped column.
bool whole_row_key_then_cells(const TableSchema& table) {
  return table.primary_key.size() == 1 && table.primary_key[0] == 0 && !table.has_virtual_columns &&
         table.dropped_positions.empty() &&
         std::find(table.physical_to_logical.begin(), table.physical_to_logical.end(),
                   kDroppedSlot) == table.physical_to_logical.end();
}

ScanProjection columns_projection(const TableSchema& table, std::vector<std::size_t> positions,
                                  std::span<const std::size_t> unique) {
  ColumnsProjection out;
  // Has to be computed before `positions` is moved. Fewer unique positions than outputs means that
  // some column repeats.
  out.distinct = unique.size() == positions.size();
  out.positions = std::move(positions);
  // Without a layout the row is decoded whole, which is enough when every column is read and none
  // is VIRTUAL.
  if (unique.size() < table.columns.size() || table.has_virtual_columns) {
    out.layout = layout_over(table, unique);
  }
  return out;
}

std::optional<std::size_t> value_slot(const TableSchema& table, std::size_t position) {
  for (std::size_t j = 0; j < table.value_columns.size(); ++j) {
    if (table.value_columns[j] == position) return table.physical_positions[j];
  }
  return std::nullopt;
}

// Expects a key of exactly one column and no repeated position, both checked by the caller:
// primary_key[0] is read without a test, and key_output has room for one index only.
std::optional<SingleKeyColumnsProjection> single_key_columns(const TableSchema& table,
                                                             std::span<const std::size_t> p) {
  SingleKeyColumnsProjection out;
  std::vector<std::pair<std::size_t, std::size_t>> cells;  // (slot, output)
  const std::size_t key = table.primary_key[0];
  for (std::size_t i = 0; i < p.size(); ++i) {
    const ColumnSchema& column = table.columns[p[i]];
    if (p[i] == key) {
      out.key_output = i;
      continue;
    }
    // The plan built here can only copy the key and stored cells. A computed column, or one whose
    // cell may be absent and need its DEFAULT, sends the whole list back to the general form.
    if (column.is_virtual() || column.default_expr) return std::nullopt;
    auto slot = value_slot(table, p[i]);
    if (!slot) return std::nullopt;
    cells.emplace_back(*slot, i);
  }
  // Sorting by slot gives a forward read, and each slot carries its output index along.
  std::sort(cells.begin(), cells.end());
  for (auto [slot, output] : cells) {
    out.value_slots.push_back(slot);
    out.value_outputs.push_back(output);
  }
  out.key_is_integer = table.columns[key].data_type.tag == ValueTag::Integer;
  // The key must be output 0 and the cells must follow in slot order. With key id and b stored
  // before c, `id, b, c` gives outputs {1, 2} and qualifies, while `id, c, b` gives {2, 1} and
  // does not. If the key is not selected, key_output is empty and compares unequal to 0.
  out.key_then_cells = out.key_output == 0;
  for (std::size_t i = 0; out.key_then_cells && i < out.value_outputs.size(); ++i) {
    out.key_then_cells = out.value_outputs[i] == i + 1;
  }
  out.positions.assign(p.begin(), p.end());

  ProjectionPlan& plan = out.plan;
  plan.width = p.size();
  plan.integer_key = out.key_is_integer;
  if (out.key_then_cells) {
    plan.key_placement = KeyPlacement::First;
  } else if (out.key_output) {
    // For `b, id` the key is output 1, so key_slot is 1. When the key is not selected, neither
    // branch runs and the placement keeps its default.
    plan.key_placement = KeyPlacement::InSlot;
    plan.key_slot = *out.key_output;
  }
  // The plan carries the same mapping from slots to outputs twice, as plain lists and as a
  // template. A list with only the key has no cells and gets no template.
  plan.fallback_positions = out.value_slots;
  plan.fallback_slots = out.value_outputs;
  if (!out.value_slots.empty()) {
    plan.row_template = make_row_template(table, out.value_slots, out.value_outputs);
  }
  return out;
}

std::optional<ScanProjection> expressions_projection(std::span<const SelectItem> items,
                                                     const TableSchema& table) {
  ExpressionsProjection out;
  std::vector<std::size_t> read;
  for (const SelectItem& item : items) {
    // One wildcard or one expression that is not plain rejects the whole list, so a * beside a + 1
    // has no projection here.
    if (item.kind != SelectItem::Kind::Expr || !is_plain_scan_expr(item.expr)) return std::nullopt;
    out.exprs.push_back(item.expr);
    collect_column_refs(item.expr, table.columns, read);
  }
  sort_unique(read);
  // The map covers all table columns even when few are decoded, since scratch is indexed by table
  // position and not by output order.
  out.column_map = build_column_map(table.columns);
  if (read.size() < table.columns.size() || table.has_virtual_columns) {
    out.layout = layout_over(table, read);
  }
  return out;
}

// Decodes the entry into `scratch`: the layout's columns, else the whole row.
SqlResult<void> decode_full_width(const std::shared_ptr<const ColumnScanLayout>& layout,
                                  const TableSchema& table, std::span<const std::uint8_t> key,
                                  std::span<const std::uint8_t> row, std::vector<Value>& scratch,
                                  const RowContext& context) {
  if (layout) return layout->decode(key, row, scratch, context);
  return decode_row_into(table, key, row, scratch, context);
}

}  // namespace

bool is_plain_scan_expr(const Expr& expr) {
  return std::visit(
      [](const auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Literal> || std::is_same_v<T, Expr::Column> ||
                      std::is_same_v<T, Expr::QualifiedColumn>) {
          return true;
        } else if constexpr (std::is_same_v<T, Expr::BinaryOp>) {
          return !is_json_path_test(n.op) && plain_box(n.left) && plain_box(n.right);
        } else if constexpr (std::is_same_v<T, Expr::UnaryOp> || std::is_same_v<T, Expr::IsNull> ||
                             std::is_same_v<T, Expr::IsNotNull>) {
          return plain_box(n.expr);
        } else if constexpr (std::is_same_v<T, Expr::IsDistinctFrom>) {
          return plain_box(n.left) && plain_box(n.right);
        } else if constexpr (std::is_same_v<T, Expr::InList>) {
          return plain_box(n.expr) && all_plain(n.list);
        } else if constexpr (std::is_same_v<T, Expr::Between>) {
          return plain_box(n.expr) && plain_box(n.low) && plain_box(n.high);
        } else if constexpr (std::is_same_v<T, Expr::Case>) {
          if (n.operand && !plain(*n.operand)) return false;
          for (const auto& [condition, result] : n.conditions) {
            if (!plain(condition) || !plain(result)) return false;
          }
          // A CASE without ELSE is still plain.
          return !n.else_result || plain(*n.else_result);
        } else if constexpr (std::is_same_v<T, Expr::Coalesce>) {
          return all_plain(n.args);
        } else {
          // Node types are admitted by name, so one that is not listed above counts as not plain
          // until it is added.
          return false;
        }
      },
      expr.node);
}

std::optional<ScanProjection> compile_plain_projection(std::span<const SelectItem> items,
                                                       const TableSchema& table) {
  std::vector<std::size_t> positions;
  bool columns_only = true;
  for (const SelectItem& item : items) {
    if (item.kind == SelectItem::Kind::AllColumns) {
      for (std::size_t p = 0; p < table.columns.size(); ++p) positions.push_back(p);
      continue;
    }
    std::optional<std::size_t> position;
    // Other wildcard kinds leave the position empty and are then rejected by
    // expressions_projection. A column name the table lacks also ends up there, but as a plain
    // expression, so it is the evaluator that meets it.
    if (item.kind == SelectItem::Kind::Expr) position = table_column_position(item.expr, table);
    if (!position) {
      columns_only = false;
      break;
    }
    positions.push_back(*position);
  }
  // The positions gathered so far are discarded, and expressions_projection reads the items again
  // from the first.
  if (!columns_only) return expressions_projection(items, table);

  bool whole = positions.size() == table.columns.size();
  // Only the exact sequence 0, 1, 2 and so on is a whole row, whether it came from a wildcard or
  // from columns written out. For a table (a, b), `b, a` has the right count but fails at index 0.
  for (std::size_t i = 0; whole && i < positions.size(); ++i) whole = positions[i] == i;
  if (whole) {
    WholeRowProjection out;
    if (table.has_virtual_columns) out.plan.layout = layout_over(table, positions);
    out.plan.key_first = whole_row_key_then_cells(table);
    return out;
  }
  // A copy is sorted because `positions` must keep the output order and its repeats.
  std::vector<std::size_t> unique = positions;
  sort_unique(unique);
  if (unique.size() < positions.size() || table.primary_key.size() != 1) {
    return columns_projection(table, std::move(positions), unique);
  }
  // The attempt only views `positions`, so they are intact for the general form when it declines.
  if (auto single = single_key_columns(table, positions)) return std::move(*single);
  return columns_projection(table, std::move(positions), unique);
}

std::vector<std::string> select_output_names(std::span<const SelectItem> items,
                                             std::span<const ColumnSchema> columns) {
  std::vector<std::string> names;
  for (const SelectItem& item : items) {
    // A wildcard yields one name per column, which keeps the names aligned with the values of the
    // projected row.
    if (item.kind != SelectItem::Kind::Expr) {
      for (const ColumnSchema& column : columns) names.push_back(column.name);
    } else if (item.alias) {
      names.push_back(*item.alias);
    } else {
      names.push_back(expr_to_string(item.expr));
    }
  }
  return names;
}

// The projection must have been compiled for this table, since its positions and slots are used
// without a check. What `scratch` holds afterwards is not meaningful: values may have been moved
// out of it.
SqlResult<Row> project_scan_row(const ScanProjection& projection, const TableSchema& table,
                                std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> row, std::vector<Value>& scratch,
                                const buffer::CancelFlag* cancel) {
  RowContext context{&row_expression_evaluator(), cancel};
  if (const auto* whole = std::get_if<WholeRowProjection>(&projection)) {
    return decode_row_projected(whole->plan, table, key, row, scratch, context);
  }
  if (const auto* single = std::get_if<SingleKeyColumnsProjection>(&projection)) {
    // This form works from its plan alone and leaves `scratch` untouched.
    return decode_row_projected(single->plan, key, row);
  }
  if (const auto* columns = std::get_if<ColumnsProjection>(&projection)) {
    if (auto ok = decode_full_width(columns->layout, table, key, row, scratch, context); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    Row out;
    out.reserve(columns->positions.size());
    // Each decoded value is taken once when no column repeats, so it is moved.
    for (std::size_t p : columns->positions) {
      if (columns->distinct) {
        out.push_back(std::move(scratch[p]));
      } else {
        out.push_back(scratch[p]);
      }
    }
    return out;
  }
  const auto& expressions = std::get<ExpressionsProjection>(projection);
  if (auto ok = decode_full_width(expressions.layout, table, key, row, scratch, context); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Column references resolve through the projection's map to positions in the row just decoded,
  // so the decode has to come first.
  EvalContext eval;
  eval.columns = &expressions.column_map;
  eval.row = scratch;
  eval.cancel = cancel;
  Row out;
  out.reserve(expressions.exprs.size());
  for (const Expr& expr : expressions.exprs) {
    auto value = eval_expr(expr, eval);
    // The first expression that fails ends the row with its error, and the values computed before
    // it are discarded.
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back(std::move(*value));
  }
  return out;
}

}  // namespace keldorn::sql
