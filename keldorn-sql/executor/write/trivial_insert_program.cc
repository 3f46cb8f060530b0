/*
 * Decides whether an INSERT is simple enough to run as a flat program and, if so, compiles it.
 * build_trivial_program turns the supplied values into a row image plus operations that patch its
 * INTEGER cells, then adds parent probes and index entries; std::nullopt means no program. The
 * pass over supplied values records which parameter feeds which column, because generated columns,
 * foreign keys and indexes are then expressed through those parameters. The remaining public
 * functions are yes-or-no tests on triggers, foreign keys, expressions and sources.
 */
#include "keldorn-sql/executor/write/trivial_insert_program.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "keldorn-sql/encoding/insert_row_template.h"
#include "keldorn-sql/executor/helpers/pure_expr.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/fk_backing.h"
#include "keldorn-sql/schema/table_triggers.h"

namespace keldorn::sql {

namespace {

// Operations keep a parameter index in a uint8_t, so 255 is the largest that survives the cast;
// 256 would wrap to parameter 0.
constexpr std::uint64_t kMaxParam = 255;

bool fits_offset(std::uint64_t offset) {
  return offset <= std::numeric_limits<std::uint32_t>::max();
}

bool has_trigger_on(const Catalog& catalog, const std::string& table, TriggerEvent::Kind kind) {
  for (const TriggerDef& trigger : table_triggers(catalog, table)) {
    if (!trigger.enabled || trigger.timing == TriggerTiming::InsteadOf) continue;
    for (const TriggerEvent& event : trigger.events) {
      if (event.kind == kind) return true;
    }
  }
  return false;
}

// The outer optional tells refusal from success: nullopt means a program cannot serve the clause,
// while a missing plan gives the default mode. DO UPDATE needs the primary key as target, no WHERE
// and resolved counters.
std::optional<ConflictMode> conflict_mode(const TableSchema& table, const ConflictPlan* plan) {
  using Target = ResolvedTarget::Kind;
  ConflictMode mode;
  if (plan == nullptr) return mode;
  if (plan->do_update) {
    if (plan->target.kind != Target::PrimaryKey || plan->where_clause || !plan->counters) {
      return std::nullopt;
    }
    mode.kind = ConflictMode::Kind::DoUpdate;
    mode.counters = *plan->counters;
    return mode;
  }
  // The run detects a conflict on the primary key alone, so DO NOTHING aimed at a unique index
  // cannot be served.
  if (plan->target.kind == Target::UniqueIndex) return std::nullopt;
  if (!table.indexes.empty() || !table.foreign_keys.empty()) return std::nullopt;
  mode.kind = ConflictMode::Kind::DoNothing;
  return mode;
}

// Computes v * k + c, or nullopt if either step overflows: 4, 3 and 2 give 14. Callers then refuse
// the program, so no overflowed constant gets into it.
std::optional<std::int64_t> scaled_constant(std::int64_t v, std::int64_t k, std::int64_t c) {
  std::int64_t product = 0;
  std::int64_t sum = 0;
  if (__builtin_mul_overflow(v, k, &product) || __builtin_add_overflow(product, c, &sum)) {
    return std::nullopt;
  }
  return sum;
}

}  // namespace

std::optional<TrivialInsertProgram> build_trivial_program(
    std::span<const ValueSlot> value_slots, std::size_t physical_width,
    std::span<const std::pair<std::size_t, std::uint16_t>> stored_slots,
    std::span<const GeneratedSlot> generated, const TableSchema& table,
    const ConflictPlan* conflict, const Catalog& catalog) {
  auto mode = conflict_mode(table, conflict);
  if (!mode || table.primary_key.size() != 1) return std::nullopt;
  const std::size_t pk_column = table.primary_key[0];
  std::unordered_map<std::size_t, const ValueSlot*> supplied;
  for (const ValueSlot& slot : value_slots) supplied[slot.column] = &slot;

  // The image: constants in place, an INTEGER placeholder for every other stored slot.
  std::vector<TemplateSlot> slots(physical_width, TemplateSlot{TemplateSlot::Null{}});
  for (const auto& [column, slot] : stored_slots) {
    if (slot >= physical_width) return std::nullopt;
    auto it = supplied.find(column);
    const auto* constant =
        it != supplied.end() ? std::get_if<ValueSlot::Constant>(&it->second->node) : nullptr;
    if (constant != nullptr) {
      slots[slot].node = TemplateSlot::Constant{constant->value};
      continue;
    }
    // The cell is to be patched in place with eight bytes, which suits INTEGER; a column of
    // another type passes only with a constant, which is already in the image.
    if (table.columns[column].data_type.tag != ValueTag::Integer) return std::nullopt;
    slots[slot].node = TemplateSlot::Integer{};
  }
  auto tmpl = build_row_template(physical_width, slots);
  if (!tmpl) return std::nullopt;
  std::unordered_map<std::size_t, std::uint64_t> offset_of_slot;
  for (const auto& [slot, offset] : tmpl->slots) offset_of_slot.emplace(slot, offset);
  std::unordered_map<std::size_t, std::uint16_t> slot_of_column;
  for (const auto& [column, slot] : stored_slots) slot_of_column.emplace(column, slot);
  // Goes from column to physical slot to byte offset, with nullopt when a link is missing or the
  // offset does not fit in 32 bits.
  auto column_offset = [&](std::size_t column) -> std::optional<std::uint32_t> {
    auto slot = slot_of_column.find(column);
    if (slot == slot_of_column.end()) return std::nullopt;
    auto offset = offset_of_slot.find(slot->second);
    if (offset == offset_of_slot.end() || !fits_offset(offset->second)) return std::nullopt;
    return static_cast<std::uint32_t>(offset->second);
  };

  TrivialInsertProgram program;
  program.conflict = std::move(*mode);
  std::unordered_map<std::size_t, std::uint8_t> param_of_column;
  std::unordered_map<std::size_t, std::int64_t> constant_of_column;
  std::unordered_set<std::uint8_t> feeds_not_null;
  bool has_pk = false;
  for (const ValueSlot& slot : value_slots) {
    const ColumnSchema& column = table.columns[slot.column];
    if (const auto* parameter = std::get_if<ValueSlot::Parameter>(&slot.node)) {
      if (column.data_type.tag != ValueTag::Integer || parameter->index > kMaxParam) {
        return std::nullopt;
      }
      auto param = static_cast<std::uint8_t>(parameter->index);
      param_of_column[slot.column] = param;
      // The key column gets no operation, because insert_trivial_fast encodes it from pk_param
      // into the tree key. It is already in param_of_column, so generated columns, foreign keys
      // and indexes can still refer to it.
      if (slot.column == pk_column) {
        program.pk_param = param;
        has_pk = true;
        continue;
      }
      auto offset = column_offset(slot.column);
      if (!offset) return std::nullopt;
      program.ops.push_back({RowOp::Kind::CopyParam, param, 0, *offset, 0, 0});
      if (!column.nullable) feeds_not_null.insert(param);
      continue;
    }
    if (slot.column == pk_column) return std::nullopt;
    const Value& value = std::get<ValueSlot::Constant>(slot.node).value;
    if (value.tag() == ValueTag::Integer) constant_of_column[slot.column] = value.as_integer();
  }
  if (!has_pk) return std::nullopt;

  for (const GeneratedSlot& gen : generated) {
    auto offset = column_offset(gen.column);
    if (!offset) return std::nullopt;
    auto param_of = [&](std::size_t column) -> std::optional<std::uint8_t> {
      auto it = param_of_column.find(column);
      if (it == param_of_column.end()) return std::nullopt;
      return it->second;
    };
    auto constant_of = [&](std::size_t column) -> std::optional<std::int64_t> {
      auto it = constant_of_column.find(column);
      if (it == constant_of_column.end()) return std::nullopt;
      return it->second;
    };
    std::vector<std::uint8_t> reads;
    if (const auto* scaled = std::get_if<LinearForm>(&gen.form)) {
      if (auto p = param_of(scaled->column)) {
        program.ops.push_back(
            {RowOp::Kind::LinearParam, *p, 0, *offset, scaled->factor, scaled->addend});
        reads.push_back(*p);
      } else if (auto v = constant_of(scaled->column)) {
        // The input is known now, so the result is folded at build time: constant 10, factor 2 and
        // addend 5 become WriteConstant 25.
        auto result = scaled_constant(*v, scaled->factor, scaled->addend);
        if (!result) return std::nullopt;
        program.ops.push_back({RowOp::Kind::WriteConstant, 0, 0, *offset, *result, 0});
      } else {
        return std::nullopt;
      }
    } else if (const auto* sum = std::get_if<SumForm>(&gen.form)) {
      auto px = param_of(sum->left);
      auto py = param_of(sum->right);
      auto vx = constant_of(sum->left);
      auto vy = constant_of(sum->right);
      if (px && py) {
        program.ops.push_back({RowOp::Kind::AddParams, *px, *py, *offset, 0, 0});
        reads = {*px, *py};
      } else if ((px && vy) || (py && vx)) {
        // One parameter plus one constant is a linear form with factor 1: with the constant 7 it
        // becomes p * 1 + 7. Addition commutes, so one operation serves both orders.
        std::uint8_t p = px ? *px : *py;
        std::int64_t v = px ? *vy : *vx;
        program.ops.push_back({RowOp::Kind::LinearParam, p, 0, *offset, 1, v});
        reads.push_back(p);
      } else if (vx && vy) {
        auto result = scaled_constant(*vx, 1, *vy);
        if (!result) return std::nullopt;
        program.ops.push_back({RowOp::Kind::WriteConstant, 0, 0, *offset, *result, 0});
      } else {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
    // A NOT NULL generated column needs each parameter it reads to feed a NOT NULL supplied column
    // as well. Constants leave reads empty and pass. The key column does not enter its parameter
    // in feeds_not_null, so a column generated from the key alone is refused unless that parameter
    // also fills another NOT NULL column.
    if (!table.columns[gen.column].nullable) {
      for (std::uint8_t p : reads) {
        if (!feeds_not_null.contains(p)) return std::nullopt;
      }
    }
  }

  for (const ForeignKeySchema& fk : table.foreign_keys) {
    // check_parents probes before the row is written, so a check that starts out deferred cannot
    // be honoured.
    if (fk.deferrable && fk.initially_deferred) return std::nullopt;
    const TableSchema* parent = get_table_ci(catalog, fk.foreign_table);
    if (parent == nullptr) return std::nullopt;
    ParentKeyCheck check{parent->name, fk.name ? *fk.name : fk.foreign_table, {}};
    // check_parents encodes the parameters in this order, so the probe matches the parent's key
    // when the referred columns follow primary-key order, which fks_reference_parent_keys tests.
    for (std::uint16_t column : fk.columns) {
      auto it = param_of_column.find(column);
      if (it == param_of_column.end()) return std::nullopt;
      check.params.push_back(it->second);
    }
    program.fk_checks.push_back(std::move(check));
  }

  for (const IndexDef& index : table.indexes) {
    // write_index_entries neither looks for a clash on the indexed values nor evaluates
    // expressions, so unique, partial and expression indexes are refused. The pure-column test
    // also makes std::get<ColumnKey> below valid.
    if (index.unique || index.predicate_expr || !index.kind.is_btree() ||
        !index.is_pure_column_index()) {
      return std::nullopt;
    }
    IndexEntrySpec entry{index_tree_name(table.name, index.name), {}};
    for (const IndexKeyPart& part : index.key_parts) {
      const auto& key = std::get<ColumnKey>(part);
      auto it = param_of_column.find(key.position);
      if (it == param_of_column.end()) return std::nullopt;
      entry.parts.emplace_back(it->second, key.collation);
    }
    program.index_entries.push_back(std::move(entry));
  }
  program.image = std::move(tmpl->image);
  return program;
}

bool has_insert_trigger(const Catalog& catalog, const std::string& table) {
  return has_trigger_on(catalog, table, TriggerEvent::Kind::Insert);
}

bool has_update_trigger(const Catalog& catalog, const std::string& table) {
  return has_trigger_on(catalog, table, TriggerEvent::Kind::Update);
}

// Each foreign key must name the parent's whole primary key in key order: against a key (a, b),
// references to (b, a) or (a) fail. A self-reference fails too, and an empty list gives true.
bool fks_reference_parent_keys(std::span<const ForeignKeySchema> fks, const Catalog& catalog,
                               const std::string& table) {
  for (const ForeignKeySchema& fk : fks) {
    if (ascii_lower(fk.foreign_table) == ascii_lower(table)) return false;
    const TableSchema* parent = get_table_ci(catalog, fk.foreign_table);
    if (parent == nullptr) return false;
    if (fk.referred_columns.size() != parent->primary_key.size()) return false;
    for (std::size_t i = 0; i < parent->primary_key.size(); ++i) {
      const ColumnSchema& key = parent->columns[parent->primary_key[i]];
      if (!ascii_iequals(fk.referred_columns[i], key.name)) return false;
      // check_parents encodes values without a collation, so a parent key under another one could
      // be probed with the wrong bytes.
      if (key_collation(key) != Collation::Binary) return false;
    }
  }
  return true;
}

// One flag is passed through all the calls; it starts true, so a table without such expressions
// counts as pure.
bool defaults_and_generated_pure(std::span<const ColumnSchema> columns) {
  bool pure = true;
  for (const ColumnSchema& column : columns) {
    if (column.default_expr) is_pure_expr(*column.default_expr, pure);
    if (column.generated_expr) is_pure_expr(*column.generated_expr, pure);
  }
  return pure;
}

// A source other than VALUES answers false even if it is a query, so a caller has to tell that
// case apart itself.
bool values_contain_subquery(const InsertSource& source) {
  const auto* values = std::get_if<InsertSource::Values>(&source.node);
  if (values == nullptr) return false;
  for (const auto& row : values->rows) {
    for (const Expr& expr : row) {
      if (contains_subquery(expr)) return true;
    }
  }
  return false;
}

}  // namespace keldorn::sql
