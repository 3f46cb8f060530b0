/*
 * Derives where each column of a record lives and compares records. build_physical_layout splits
 * the columns into key and value columns, then deals the value columns out over the slots that
 * dropped columns have not taken. validate_column_positions repeats the slot arithmetic on a
 * finished record and adds the stored-row limit. same_schema walks two records through the small
 * same_ helpers, one for each kind of part.
 */
#include "keldorn-sql/relation/table_schema.h"

#include <algorithm>

#include "keldorn-sql/types/invalid_value_failure.h"

namespace keldorn::sql {

namespace {

// Slots are numbered from 0, so the last of 65536 is 65535, the largest value an entry of
// physical_positions can hold.
constexpr std::size_t kMaxPhysicalSlots = 65536;
// The row header counts physical columns in 15 bits.
constexpr std::size_t kMaxStoredColumns = 32767;

// Only the last position is held against the limit, because in ascending order it is the largest.
// An empty list passes with any limit.
bool strictly_ascending_below(const std::vector<std::uint16_t>& positions, std::size_t limit) {
  for (std::size_t i = 1; i < positions.size(); ++i) {
    if (positions[i] <= positions[i - 1]) return false;
  }
  return positions.empty() || positions.back() < limit;
}

bool in_primary_key(const std::vector<std::uint16_t>& primary_key, std::size_t position) {
  return std::find(primary_key.begin(), primary_key.end(), position) != primary_key.end();
}

// Tells only whether both expressions are present or both absent. Callers compare the SQL text
// beside it, so two separately parsed copies of one expression count as equal.
bool same_expr(const ExprPtr& a, const ExprPtr& b) {
  return (a == nullptr) == (b == nullptr);
}

bool same_column(const ColumnSchema& a, const ColumnSchema& b) {
  return a.name == b.name && a.data_type == b.data_type && a.position == b.position &&
         a.nullable == b.nullable && same_expr(a.default_expr, b.default_expr) &&
         a.default_sql == b.default_sql && same_expr(a.check_expr, b.check_expr) &&
         a.check_sql == b.check_sql && a.check_name == b.check_name &&
         same_expr(a.generated_expr, b.generated_expr) && a.generated_sql == b.generated_sql &&
         a.generated_kind == b.generated_kind && a.collation == b.collation;
}

bool same_key_part(const IndexKeyPart& a, const IndexKeyPart& b) {
  // Both parts must hold the same alternative before the std::get calls below, which throw on the
  // wrong one.
  if (a.index() != b.index()) return false;
  if (const auto* column = std::get_if<ColumnKey>(&a)) {
    const auto& other = std::get<ColumnKey>(b);
    return column->position == other.position && column->collation == other.collation;
  }
  const auto& x = std::get<ExpressionKey>(a);
  const auto& y = std::get<ExpressionKey>(b);
  return x.sql == y.sql && same_expr(x.expr, y.expr);
}

bool same_index(const IndexDef& a, const IndexDef& b) {
  return a.name == b.name && a.unique == b.unique && a.kind == b.kind &&
         same_expr(a.predicate_expr, b.predicate_expr) && a.predicate_sql == b.predicate_sql &&
         a.ann_filter_cols == b.ann_filter_cols &&
         std::equal(a.key_parts.begin(), a.key_parts.end(), b.key_parts.begin(), b.key_parts.end(),
                    same_key_part);
}

bool same_check(const TableCheckConstraint& a, const TableCheckConstraint& b) {
  // The expression is parsed again from its text, so the text decides.
  return a.name == b.name && a.sql == b.sql;
}

template <typename T, typename Same>
bool same_lists(const std::vector<T>& a, const std::vector<T>& b, Same same) {
  // The four-iterator form returns false for lists of different length instead of reading past the
  // shorter one. Order counts: the same indexes listed in another order are a difference.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

}  // namespace

bool IndexDef::is_pure_column_index() const {
  // True as well for an index without key parts, since all_of holds on an empty range.
  return std::all_of(key_parts.begin(), key_parts.end(), [](const IndexKeyPart& part) {
    return std::holds_alternative<ColumnKey>(part);
  });
}

// Reads parts throughout and moves its members into the record only at the end. The result's
// strict flag keeps its default, so a caller that wants a strict table sets it afterwards.
SqlResult<TableSchema> build_physical_layout(TableParts parts) {
  if (parts.columns.size() > kMaxLogicalColumns) {
    return invalid_value_failure("schema exceeds 65535 logical columns");
  }
  TableSchema schema;
  // Copied in the order the key declares, not in column order: a key of {1, 0} gives key_columns
  // {1, 0}.
  schema.key_columns.assign(parts.primary_key.begin(), parts.primary_key.end());
  // The min keeps the unsigned subtraction from wrapping to a huge size when the key lists more
  // entries than there are columns.
  schema.value_columns.reserve(parts.columns.size() -
                               std::min(parts.columns.size(), parts.primary_key.size()));
  for (std::size_t i = 0; i < parts.columns.size(); ++i) {
    if (!in_primary_key(parts.primary_key, i)) schema.value_columns.push_back(i);
  }
  // Dropped columns still take up a slot, so they count toward the width next to the live non-key
  // columns.
  std::size_t slots = schema.value_columns.size() + parts.dropped_positions.size();
  if (slots > kMaxPhysicalSlots)
    return invalid_value_failure("schema physical column position exceeds u16");
  // The loop below relies on this check. With distinct ascending positions below slots, exactly as
  // many slots stay free as there are value columns, so next_value cannot run past the end. A
  // repeated position such as {2, 2} would block next_dropped and leave one free slot too many.
  if (!strictly_ascending_below(parts.dropped_positions, slots)) {
    return invalid_value_failure("invalid dropped physical column positions");
  }
  schema.physical_to_logical.assign(slots, kDroppedSlot);
  schema.physical_positions.resize(schema.value_columns.size());
  std::size_t next_dropped = 0;
  std::size_t next_value = 0;
  // Walks the slots once, with one cursor in each list. Three columns with key {0} and dropped {0,
  // 2} give value columns {1, 2} and four slots: 0 and 2 stay kDroppedSlot, slot 1 takes column 1
  // and slot 3 takes column 2. physical_positions becomes {1, 3}, the inverse of the map.
  for (std::size_t slot = 0; slot < slots; ++slot) {
    if (next_dropped < parts.dropped_positions.size() &&
        parts.dropped_positions[next_dropped] == slot) {
      ++next_dropped;
      continue;
    }
    schema.physical_to_logical[slot] = schema.value_columns[next_value];
    schema.physical_positions[next_value] = static_cast<std::uint16_t>(slot);
    ++next_value;
  }
  schema.has_virtual_columns = std::any_of(parts.columns.begin(), parts.columns.end(),
                                           [](const ColumnSchema& c) { return c.is_virtual(); });
  schema.name = std::move(parts.name);
  schema.columns = std::move(parts.columns);
  schema.primary_key = std::move(parts.primary_key);
  schema.indexes = std::move(parts.indexes);
  schema.check_constraints = std::move(parts.check_constraints);
  schema.foreign_keys = std::move(parts.foreign_keys);
  schema.dropped_positions = std::move(parts.dropped_positions);
  return schema;
}

// Works from the columns, key and dropped positions rather than the derived vectors, so it also
// notices a record whose dropped positions were changed after the layout was built.
SqlResult<void> validate_column_positions(const TableSchema& schema) {
  if (schema.columns.size() > kMaxLogicalColumns) {
    return invalid_value_failure("schema exceeds 65535 logical columns");
  }
  std::size_t value_columns = 0;
  for (const ColumnSchema& column : schema.columns) {
    // Goes by the column's own position where the builder goes by its index, so the two agree only
    // while position equals the index.
    if (!in_primary_key(schema.primary_key, column.position)) ++value_columns;
  }
  std::size_t slots = value_columns + schema.dropped_positions.size();
  if (slots > kMaxPhysicalSlots)
    return invalid_value_failure("schema physical column position exceeds u16");
  if (!strictly_ascending_below(schema.dropped_positions, slots)) {
    return invalid_value_failure("invalid dropped physical column positions");
  }
  // Only this check applies the narrower limit; the builder accepts wider relations. Dropped slots
  // count too: 32760 value columns with 8 dropped ones make 32768 and are refused.
  if (slots > kMaxStoredColumns) {
    return invalid_value_failure(
        fmt::format("encoded row exceeds {} physical columns", kMaxStoredColumns));
  }
  return {};
}

// The derived fields left out here follow from the columns, key and dropped positions that are
// compared.
bool same_schema(const TableSchema& a, const TableSchema& b) {
  return a.name == b.name && same_lists(a.columns, b.columns, same_column) &&
         a.primary_key == b.primary_key && same_lists(a.indexes, b.indexes, same_index) &&
         same_lists(a.check_constraints, b.check_constraints, same_check) &&
         a.foreign_keys == b.foreign_keys && a.dropped_positions == b.dropped_positions &&
         a.strict == b.strict && a.physical_to_logical == b.physical_to_logical;
}

}  // namespace keldorn::sql
