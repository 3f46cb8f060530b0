/*
 * Matches keys to the indexes that can serve them, by definition alone. A foreign key is first
 * resolved with resolve_fk_referenced_columns, and the resulting positions and collations then
 * drive both searches: find_fk_backing_index on the parent side and find_fk_child_index on the
 * child side. Both take the first index that fits, so the order of a table's index list decides
 * between equals. Returned pointers lead into the schema passed in and last only while its index
 * list is unchanged.
 */
#include "keldorn-sql/schema/fk_backing.h"

#include <fmt/format.h>

#include <algorithm>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/schema/constraint_index_plan.h"

namespace keldorn::sql {

namespace {

bool column_key_on(const IndexKeyPart& part, std::uint16_t position) {
  const auto* key = std::get_if<ColumnKey>(&part);
  return key != nullptr && key->position == position;
}

// std::get throws on any other kind of key part, so callers first establish that the part is a
// column key.
Collation part_collation(const IndexKeyPart& part) {
  return std::get<ColumnKey>(part).collation;
}

bool same_positions(std::span<const std::uint16_t> a, std::span<const std::uint16_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

Collation key_collation(const ColumnSchema& column) {
  return effective_collation(column).value_or(Collation::Binary);
}

// Key positions beyond the column list are skipped rather than read.
bool primary_key_needs_equality_index(const TableSchema& table) {
  for (std::uint16_t position : table.primary_key) {
    if (position < table.columns.size() &&
        key_collation(table.columns[position]) != Collation::Binary) {
      return true;
    }
  }
  return false;
}

bool is_plain_index(const IndexDef& index) {
  return index.kind.is_btree() && !index.predicate_sql && !index.predicate_expr &&
         index.is_pure_column_index();
}

bool index_backs_primary_key(const TableSchema& table, const IndexDef& index) {
  // When the primary key compares as Binary throughout, no index counts as backing it, not even a
  // unique one over the same columns.
  if (!primary_key_needs_equality_index(table)) return false;
  if (!index.unique || !is_plain_index(index)) return false;
  if (index.key_parts.size() != table.primary_key.size()) return false;
  for (std::size_t i = 0; i < table.primary_key.size(); ++i) {
    const std::uint16_t position = table.primary_key[i];
    if (!column_key_on(index.key_parts[i], position)) return false;
    const ColumnSchema& column = table.columns[position];
    const Collation k = part_collation(index.key_parts[i]);
    // TEXT keys must carry exactly the declared collation. For INTERVAL only the use of
    // IntervalLength has to agree, so a column declared without it accepts any key collation
    // except IntervalLength. For other types the key's collation is not looked at.
    if (column.data_type.tag == ValueTag::Text && k != column.collation) return false;
    if (column.data_type.tag == ValueTag::Interval &&
        (k == Collation::IntervalLength) != (column.collation == Collation::IntervalLength)) {
      return false;
    }
  }
  return true;
}

// Positions come back in the order of `names`, and a name given twice yields its position twice.
SqlResult<std::vector<std::uint16_t>> resolve_column_names(const TableSchema& table,
                                                           std::span<const std::string> names) {
  std::vector<std::uint16_t> positions;
  positions.reserve(names.size());
  for (const std::string& name : names) {
    bool found = false;
    for (const ColumnSchema& column : table.columns) {
      if (base::ascii_iequals(column.name, name)) {
        positions.push_back(column.position);
        found = true;
        break;
      }
    }
    if (!found) return std::unexpected(SqlError::column_not_found(name));
  }
  return positions;
}

SqlResult<ResolvedFkColumns> resolve_fk_referenced_columns(const TableSchema& parent,
                                                           const ForeignKeySchema& fk) {
  auto positions = resolve_column_names(parent, fk.referred_columns);
  if (!positions) return std::unexpected(std::move(positions.error()));
  // Two referenced columns against one child column fail here, so in a successful result
  // positions, collations and fk.columns all have the same length and can be walked with one
  // index.
  if (positions->size() != fk.columns.size()) {
    return std::unexpected(SqlError::foreign_key_violation("foreign key column count mismatch"));
  }
  ResolvedFkColumns resolved;
  for (std::uint16_t position : *positions) {
    // The stored position is used as an index into the column list, which relies on each column's
    // `position` being its place in that list.
    resolved.collations.push_back(key_collation(parent.columns[position]));
  }
  resolved.positions = std::move(*positions);
  return resolved;
}

SqlResult<const IndexDef*> find_fk_backing_index(const TableSchema& parent,
                                                 const ResolvedFkColumns& referenced) {
  // Order counts: with a primary key on positions (0, 1), a reference to (1, 0) is not the primary
  // key and needs a unique index of its own.
  if (same_positions(referenced.positions, parent.primary_key)) {
    // Null here is a success, distinct from the errors below: the primary key itself serves the
    // lookup, so callers must test the pointer before using it.
    if (!primary_key_needs_equality_index(parent)) return nullptr;
    for (const IndexDef& index : parent.indexes) {
      if (index_backs_primary_key(parent, index)) return &index;
    }
    return std::unexpected(SqlError::foreign_key_violation(
        fmt::format("no equality index backs the primary key in '{}'", parent.name)));
  }
  for (const IndexDef& index : parent.indexes) {
    if (!index.unique || !is_plain_index(index) ||
        index.key_parts.size() != referenced.positions.size()) {
      continue;
    }
    bool fits = true;
    for (std::size_t i = 0; fits && i < referenced.positions.size(); ++i) {
      // The position test comes first because part_collation needs a column key. Where the
      // reference compares as Binary, the index key's collation is not checked.
      fits = column_key_on(index.key_parts[i], referenced.positions[i]) &&
             (referenced.collations[i] == Collation::Binary ||
              part_collation(index.key_parts[i]) == referenced.collations[i]);
    }
    if (fits) return &index;
  }
  return std::unexpected(SqlError::foreign_key_violation(
      fmt::format("no compatible unique index backs the referenced columns in '{}'", parent.name)));
}

bool has_fk_child_index(const TableSchema& child, const ForeignKeySchema& fk,
                        const ResolvedFkColumns& referenced) {
  return find_fk_child_index(child, fk, referenced) != nullptr;
}

// Unlike the parent search, this one accepts non-unique indexes, because several child rows may
// hold the same key. Finding nothing is an ordinary null, not an error.
const IndexDef* find_fk_child_index(const TableSchema& child, const ForeignKeySchema& fk,
                                    const ResolvedFkColumns& referenced) {
  for (const IndexDef& index : child.indexes) {
    if (!is_plain_index(index) || index.key_parts.size() != fk.columns.size()) continue;
    bool fits = true;
    for (std::size_t i = 0; fits && i < fk.columns.size(); ++i) {
      // Columns beyond the end of the collation list are matched by position alone, which keeps a
      // shorter list from being read past its end.
      fits = column_key_on(index.key_parts[i], fk.columns[i]) &&
             (i >= referenced.collations.size() || referenced.collations[i] == Collation::Binary ||
              part_collation(index.key_parts[i]) == referenced.collations[i]);
    }
    if (fits) return &index;
  }
  return nullptr;
}

}  // namespace keldorn::sql
