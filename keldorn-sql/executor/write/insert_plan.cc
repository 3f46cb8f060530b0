/*
 * Compiles an INSERT into a plan from the catalog and the statement alone, before any parameter
 * has a value. compile_insert_plan starts from prepare_insert and fills the plan in a fixed order,
 * because later fields read earlier ones: the every-column flag needs value_slots, and
 * trivial_program reads the flags, the slots and the prepared steps. An empty result from
 * compile_insert_plan means no plan, while an empty value_slots, row_template or trivial_program
 * inside a plan only rules out that shortcut.
 */
#include "keldorn-sql/executor/write/insert_plan.h"

#include <algorithm>

#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/encoding/insert_row_template.h"
#include "keldorn-sql/executor/helpers/has_enabled_triggers.h"
#include "keldorn-sql/executor/helpers/mutation_target.h"
#include "keldorn-sql/executor/helpers/row_checks.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {

namespace {

// Marks a value column without a physical slot; it has to be tested before the number is used as
// an index.
constexpr std::uint16_t kNoSlot = 0xFFFF;

// The slots of a single VALUES row of literals and parameters; none for any other
// source, a row of another length, a NULL into a NOT NULL column, a literal its column
// refuses or `$0`.
std::optional<std::vector<ValueSlot>> single_row_value_slots(const TableSchema& table,
                                                             const InsertStmt& insert,
                                                             std::span<const std::size_t> targets) {
  const auto* values = std::get_if<InsertSource::Values>(&insert.source.node);
  if (values == nullptr || values->rows.size() != 1) return std::nullopt;
  const auto& row = values->rows[0];
  if (row.size() != targets.size()) return std::nullopt;
  std::vector<ValueSlot> slots(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    const ColumnSchema& column = table.columns[targets[i]];
    slots[i].column = targets[i];
    if (const auto* literal = row[i].get_if<Expr::Literal>()) {
      if (literal->value.is_null()) {
        if (!column.nullable) return std::nullopt;
        // The Constant built without a value stands for the NULL.
        slots[i].node.emplace<ValueSlot::Constant>();
        continue;
      }
      if (value_has_type(literal->value, column.data_type)) {
        slots[i].node.emplace<ValueSlot::Constant>(literal->value);
        continue;
      }
      // The literal is coerced once, here, so the slot already holds a value of the column's type.
      // A refusal yields no slots instead of an error.
      auto coerced = coerce_to_column(literal->value, column.data_type, table.strict);
      if (!coerced) return std::nullopt;
      slots[i].node.emplace<ValueSlot::Constant>(std::move(*coerced));
      continue;
    }
    const auto* parameter = row[i].get_if<Expr::Parameter>();
    if (parameter == nullptr || parameter->index == 0) return std::nullopt;
    // Statement parameters count from 1 and slots from 0, so `$1` becomes index 0. The value is
    // not known yet, so the column's type travels with the slot.
    slots[i].node.emplace<ValueSlot::Parameter>(parameter->index - 1, column.data_type);
  }
  return slots;
}

// The (column, slot) pairs of the stored columns that are not VIRTUAL.
std::vector<std::pair<std::size_t, std::uint16_t>> stored_slots(const TableSchema& table) {
  std::vector<std::pair<std::size_t, std::uint16_t>> out;
  // value_columns and physical_positions run in parallel: entry i of one names the column, entry i
  // of the other its slot.
  for (std::size_t i = 0; i < table.value_columns.size(); ++i) {
    std::size_t column = table.value_columns[i];
    if (table.columns[column].is_virtual()) continue;
    out.emplace_back(column, table.physical_positions[i]);
  }
  return out;
}

// Every stored column that is not VIRTUAL is an INTEGER with a slot: the row is the
// image with each of those slots patched.
std::optional<InsertRowTemplate> all_integer_template(const TableSchema& table) {
  const std::size_t width = table.physical_column_count();
  std::vector<TemplateSlot> slots = new_template_slots(width);
  for (std::size_t i = 0; i < table.value_columns.size(); ++i) {
    const ColumnSchema& column = table.columns[table.value_columns[i]];
    std::uint16_t slot = table.physical_positions[i];
    if (column.is_virtual()) {
      // A VIRTUAL column's value is not stored, so a slot it does have is fixed as NULL in the
      // image.
      if (slot != kNoSlot && slot < width) slots[slot].node = TemplateSlot::Null{};
      continue;
    }
    if (column.data_type.tag != ValueTag::Integer || slot == kNoSlot) return std::nullopt;
  }
  // A dropped column's slot still takes up its place in the row. With a width of 3 and slot 1
  // dropped, slot 1 becomes NULL and slots 0 and 2 keep their numbers.
  for (std::size_t slot = 0; slot < width; ++slot) {
    if (table.physical_to_logical[slot] == kDroppedSlot) slots[slot].node = TemplateSlot::Null{};
  }
  auto built = build_row_template(width, slots);
  if (!built) return std::nullopt;
  return std::move(*built);
}

bool has_defaults(const TableSchema& table) {
  return std::ranges::any_of(table.columns,
                             [](const ColumnSchema& c) { return c.default_expr != nullptr; });
}

// For columns a and b, targets of a alone answer false unless b is generated with a step or
// VIRTUAL. The targets must be valid positions, since they index the vector unchecked.
bool assigns_every_column(const TableSchema& table, const PreparedInsert& prepared) {
  std::vector<bool> assigned(table.columns.size(), false);
  for (std::size_t target : prepared.targets) assigned[target] = true;
  for (const GeneratedColumnStep& step : prepared.generated) assigned[step.ordinal] = true;
  for (const ColumnSchema& column : table.columns) {
    if (column.is_virtual()) assigned[column.position] = true;
  }
  return std::ranges::all_of(assigned, [](bool a) { return a; });
}

bool has_expression_keys(const TableSchema& table) {
  return std::ranges::any_of(table.indexes,
                             [](const IndexDef& index) { return !index.is_pure_column_index(); });
}

std::optional<TrivialInsertProgram> trivial_program(const Catalog& catalog,
                                                    const TableSchema& table,
                                                    const InsertStmt& insert,
                                                    const InsertPlan& plan) {
  const PreparedInsert& prepared = plan.prepared;
  // Any one of these needs work per row that the program does not take on, so a single hit gives
  // it up. The test on value_slots also guards the dereference at the end.
  if (plan.bind_subqueries || !prepared.virtual_columns.before_write.empty() ||
      !prepared.virtual_columns.after_write.empty() || plan.has_defaults || plan.has_checks ||
      insert.returning || !plan.value_slots || !plan.single_integer_key ||
      !plan.every_row_assigns_every_column || has_insert_trigger(catalog, table.name)) {
    return std::nullopt;
  }
  const ConflictPlan* conflict = prepared.conflict.get();
  // ON CONFLICT without DO UPDATE passes: update triggers and foreign keys pointing at this table
  // matter here only when an existing row may change.
  if (conflict != nullptr && conflict->do_update &&
      (has_update_trigger(catalog, table.name) || referenced_by_foreign_key(catalog, table.name))) {
    return std::nullopt;
  }
  std::vector<GeneratedSlot> generated;
  for (const GeneratedColumnStep& step : prepared.generated) {
    GeneratedForm form = match_linear_column_expr(*step.expr, table);
    // One generated expression that does not match the linear form is enough to give up the whole
    // program.
    if (std::holds_alternative<EvaluatedForm>(form)) return std::nullopt;
    generated.push_back({step.ordinal, form});
  }
  if (!fks_reference_parent_keys(table.foreign_keys, catalog, table.name)) return std::nullopt;
  return build_trivial_program(*plan.value_slots, plan.physical_width, stored_slots(table),
                               generated, table, conflict, catalog);
}

}  // namespace

std::optional<InsertPlan> compile_insert_plan(const Catalog& catalog, const InsertStmt& insert) {
  auto prepared = prepare_insert(catalog, insert);
  // A failed prepare_insert also answers no plan, and its error is not passed on.
  if (!prepared || prepared->source_needs_binding) return std::nullopt;
  const TableSchema* found = get_table_ci(catalog, prepared->table);
  if (found == nullptr) return std::nullopt;
  const TableSchema& table = *found;
  InsertPlan plan;
  // prepared is moved from here on, so everything below reads plan.prepared.
  plan.prepared = std::move(*prepared);
  plan.physical_width = table.physical_column_count();
  plan.bind_subqueries = values_contain_subquery(insert.source);
  plan.has_defaults = has_defaults(table);
  plan.has_checks = has_check_constraints(table);
  plan.single_integer_key = has_single_integer_key(table);
  plan.value_slots = single_row_value_slots(table, insert, plan.prepared.targets);
  // A DEFAULT on any column makes this false, even when the statement supplies that column's
  // value.
  plan.every_row_assigns_every_column =
      !plan.has_defaults && plan.value_slots && assigns_every_column(table, plan.prepared);
  plan.prepared.row_template = all_integer_template(table);
  plan.trivial_program = trivial_program(catalog, table, insert, plan);
  plan.trivial = plan.trivial_program.has_value();
  // Narrower than trivial: it also demands no ON CONFLICT, no indexes, no foreign keys in either
  // direction, and pure default and generated expressions.
  plan.context_free =
      plan.trivial && !insert.on_conflict && table.indexes.empty() && table.foreign_keys.empty() &&
      !referenced_by_foreign_key(catalog, table.name) && defaults_and_generated_pure(table.columns);
  bool simple = !plan.has_defaults && !plan.has_checks && plan.value_slots && !insert.on_conflict &&
                plan.prepared.generated.empty() && !insert.returning && !plan.bind_subqueries &&
                !has_expression_keys(table);
  // A statement that is not simple needs them regardless. A simple one needs them only when it has
  // no trivial program and has_enabled_triggers answers true for the catalog.
  plan.needs_parameters = !simple || (!plan.trivial && has_enabled_triggers(catalog));
  return plan;
}

}  // namespace keldorn::sql
