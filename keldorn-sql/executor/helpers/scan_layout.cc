/*
 * Turns a table schema and a list of needed columns into a decode program, and cuts such a program
 * down once some columns are filled. build_scan_layout first extends the needed set with what
 * VIRTUAL columns read, then sorts the columns into key components, value cells and computed
 * columns, and puts the remaining ones on the matching "other" lists. Generated expressions pass
 * through match_linear_column_expr on the way, so simple arithmetic is recorded as a form with
 * positions and constants.
 */
#include "keldorn-sql/executor/helpers/scan_layout.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "keldorn-sql/executor/helpers/scan_column_refs.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"

namespace keldorn::sql {

namespace {

std::optional<std::size_t> index_of(std::span<const std::size_t> list, std::size_t position) {
  auto it = std::find(list.begin(), list.end(), position);
  if (it == list.end()) return std::nullopt;
  return static_cast<std::size_t>(it - list.begin());
}

// Gives the index within the key, not the column position: with primary_key {2, 0}, position 0
// yields component 1.
std::optional<std::size_t> key_index_of(const TableSchema& table, std::size_t position) {
  for (std::size_t k = 0; k < table.primary_key.size(); ++k) {
    if (table.primary_key[k] == position) return k;
  }
  return std::nullopt;
}

MissingColumnDefault missing_default(const TableSchema& table, std::size_t slot,
                                     std::size_t position) {
  const ColumnSchema& column = table.columns[position];
  return {slot, position, column.default_expr, column.name, column.data_type, column.nullable};
}

VirtualColumn virtual_column(const TableSchema& table, std::size_t position) {
  const ColumnSchema& column = table.columns[position];
  VirtualColumn out{column.generated_expr, position, column.data_type, column.nullable,
                    EvaluatedForm{}};
  // A column without a stored expression keeps the EvaluatedForm set above.
  if (column.generated_expr) out.form = match_linear_column_expr(*column.generated_expr, table);
  return out;
}

// Accepts a literal node only. A constant such as 2 * 3 is an operator node and gives none.
std::optional<std::int64_t> integer_literal(const Expr& expr) {
  const auto* literal = expr.get_if<Expr::Literal>();
  if (literal == nullptr || literal->value.tag() != ValueTag::Integer) return std::nullopt;
  return literal->value.as_integer();
}

// column * n or n * column, the column-on-the-left reading first.
std::optional<LinearForm> scaled(const Expr& expr, const TableSchema& table) {
  const auto* op = expr.get_if<Expr::BinaryOp>();
  if (op == nullptr || op->op != BinaryOperator::Mul || !op->left || !op->right) {
    return std::nullopt;
  }
  if (auto column = table_column_position(*op->left, table)) {
    if (auto n = integer_literal(*op->right)) return LinearForm{*column, *n, 0};
  }
  if (auto n = integer_literal(*op->left)) {
    if (auto column = table_column_position(*op->right, table)) return LinearForm{*column, *n, 0};
  }
  return std::nullopt;
}

}  // namespace

SqlResult<void> ColumnScanLayout::decode(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> row,
                                         std::vector<Value>& values,
                                         const RowContext& context) const {
  auto decoded = decode_scan_row_vec(*this, key, row, values, context.cancel);
  // A failed decode may have filled part of the row, so the values are emptied and no caller can
  // read a half-decoded one.
  if (!decoded) values.clear();
  return decoded;
}

std::optional<std::size_t> table_column_position(const Expr& expr, const TableSchema& table) {
  if (const auto* column = expr.get_if<Expr::Column>()) {
    return find_column_ci(table.columns, column->name);
  }
  if (const auto* qualified = expr.get_if<Expr::QualifiedColumn>()) {
    return find_column_ci(table.columns, qualified->column);
  }
  return std::nullopt;
}

GeneratedForm match_linear_column_expr(const Expr& expr, const TableSchema& table) {
  // A product is tried first. If that fails only an addition can still match, so every other
  // operator ends in EvaluatedForm.
  if (auto form = scaled(expr, table)) return *form;
  const auto* op = expr.get_if<Expr::BinaryOp>();
  if (op == nullptr || op->op != BinaryOperator::Add || !op->left || !op->right) {
    return EvaluatedForm{};
  }
  auto left = table_column_position(*op->left, table);
  auto right = table_column_position(*op->right, table);
  if (left && right) return SumForm{*left, *right};
  // For columns a and b, a + b was taken just above; (a * 2) + 5 becomes {a, 2, 5} here. The
  // literal must stand on the right: 5 + (a * 2) is left to evaluation, and so is a + 5, whose
  // left side is not a product.
  if (auto form = scaled(*op->left, table)) {
    if (auto addend = integer_literal(*op->right)) {
      form->addend = *addend;
      return *form;
    }
  }
  return EvaluatedForm{};
}

ColumnScanLayout build_scan_layout(const TableSchema& table, std::span<const std::size_t> needed) {
  const std::size_t width = table.columns.size();
  std::vector<std::size_t> positions;
  positions.reserve(needed.size());
  for (std::size_t p : needed) {
    // Positions at or past the width are dropped, because the code below uses them unchecked as
    // indexes into `marked` and table.columns.
    if (p < width) positions.push_back(p);
  }
  if (table.has_virtual_columns) {
    std::vector<bool> marked(width, false);
    for (std::size_t p : positions) marked[p] = true;
    // The list grows while it is walked, so a VIRTUAL column that reads another one is expanded in
    // turn; an index stays valid when push_back reallocates. `marked` lets each read column in
    // once, which also ends the loop if expressions refer to each other. If 3 reads 2 and 2 reads
    // 0, {3} grows to {3, 2, 0}.
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const ColumnSchema& column = table.columns[positions[i]];
      if (!column.is_virtual() || !column.generated_expr) continue;
      for (std::size_t read : referenced_columns(*column.generated_expr, table.columns)) {
        if (!marked[read]) {
          marked[read] = true;
          positions.push_back(read);
        }
      }
    }
  }
  sort_unique(positions);

  ColumnScanLayout layout;
  std::vector<std::pair<std::size_t, std::size_t>> cells;  // (slot, position)
  for (std::size_t p : positions) {
    // The key test comes first, so a key column is taken from the stored key and never also from a
    // cell.
    if (auto k = key_index_of(table, p)) {
      layout.key_columns.push_back({*k, p});
    } else if (table.columns[p].is_virtual()) {
      continue;  // computed, never read from a cell
    } else if (auto j = index_of(table.value_columns, p)) {
      // value_columns and physical_positions run in parallel: entry j of one names the column,
      // entry j of the other its slot.
      cells.emplace_back(table.physical_positions[*j], p);
    }
  }
  // Slot order is what allows one forward pass over the row, and it can differ from column order.
  // With column 1 in slot 1 and column 2 in slot 0, the result is value_slots {0, 1} and
  // value_columns {2, 1}.
  std::sort(cells.begin(), cells.end());
  for (auto [slot, p] : cells) {
    layout.value_slots.push_back(slot);
    layout.value_columns.push_back(p);
    if (table.columns[p].default_expr) layout.defaults.push_back(missing_default(table, slot, p));
  }
  layout.value_template = make_row_template(table, layout.value_slots, layout.value_columns);

  // Built from the extended set, so a column pulled in only by a VIRTUAL expression counts as
  // needed and does not appear on an "other" list.
  std::unordered_set<std::size_t> in_layout(positions.begin(), positions.end());
  for (std::size_t k = 0; k < table.primary_key.size(); ++k) {
    std::size_t p = table.primary_key[k];
    if (!in_layout.contains(p)) layout.other_key_columns.push_back({k, p});
  }
  for (std::size_t j = 0; j < table.value_columns.size(); ++j) {
    std::size_t p = table.value_columns[j];
    if (in_layout.contains(p) || table.columns[p].is_virtual()) continue;
    std::size_t slot = table.physical_positions[j];
    layout.other_value_slots.push_back(slot);
    layout.other_value_columns.push_back(p);
    if (table.columns[p].default_expr) {
      layout.other_defaults.push_back(missing_default(table, slot, p));
    }
  }
  if (table.has_virtual_columns) {
    for (std::size_t p = 0; p < width; ++p) {
      if (!table.columns[p].is_virtual()) continue;
      if (in_layout.contains(p)) {
        layout.virtual_columns.push_back(virtual_column(table, p));
      } else {
        layout.other_virtual_columns.push_back(virtual_column(table, p));
      }
    }
  }
  layout.column_map = build_column_map(table.columns);
  // This is the extended, sorted set and may hold more than the caller asked for. The move has to
  // follow the last use of `positions`.
  layout.needed = std::move(positions);
  layout.column_count = width;
  layout.key_column_count = table.primary_key.size();
  layout.strict = table.strict;
  return layout;
}

// The layout is taken by value, so a caller that passes a copy keeps its own unchanged.
// `positions` must not view the needed list of a layout that is moved in, since the last step
// compacts that list while still searching the span.
ColumnScanLayout restrict_scan_layout(ColumnScanLayout layout,
                                      std::span<const std::size_t> positions) {
  auto dropped = [&](std::size_t p) { return index_of(positions, p).has_value(); };
  std::erase_if(layout.key_columns, [&](const KeyColumnSlot& k) { return dropped(k.position); });
  // The two lists are parallel and have to shrink together, so one write index serves both. Slots
  // {0, 1, 2} with columns {4, 5, 6} become {0, 2} and {4, 6} when 5 is dropped.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < layout.value_columns.size(); ++i) {
    if (dropped(layout.value_columns[i])) continue;
    layout.value_slots[kept] = layout.value_slots[i];
    layout.value_columns[kept] = layout.value_columns[i];
    ++kept;
  }
  layout.value_slots.resize(kept);
  layout.value_columns.resize(kept);
  if (layout.value_template) {
    // A dropped cell is still stepped over: its tag keeps the offsets after it.
    RowTemplate& tmpl = *layout.value_template;
    // Entries are matched by column position, because the template was built with value_columns as
    // its outputs. The predicate also records the skipped cell; std::erase_if calls it once per
    // entry, so nothing is recorded twice.
    std::erase_if(tmpl.entries, [&](const RowTemplateEntry& entry) {
      if (!dropped(entry.slot)) return false;
      tmpl.skipped.push_back({entry.offset, entry.cell_tag});
      return true;
    });
    if (tmpl.entries.empty()) layout.value_template.reset();
  }
  std::erase_if(layout.defaults,
                [&](const MissingColumnDefault& d) { return dropped(d.position); });
  // A VIRTUAL column that stays may read columns dropped here, so those must already be in the row
  // when the restricted layout runs.
  std::erase_if(layout.virtual_columns,
                [&](const VirtualColumn& v) { return dropped(v.position); });
  std::erase_if(layout.needed, dropped);
  return layout;
}

}  // namespace keldorn::sql
