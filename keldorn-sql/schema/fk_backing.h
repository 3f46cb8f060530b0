// Which index backs which key. A primary key needs an equality index of its own when
// one of its columns compares under a collation other than Binary (the B+tree key is
// compared byte for byte); a foreign key needs a unique index on its parent's
// referenced columns (unless they are the primary key) and an index on its own columns.
// The rules look at an index's definition, never at its name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

// The collation equality on the column uses in index keys: a TEXT column's declared
// collation, an INTERVAL column's IntervalLength, Binary for every other type.
Collation key_collation(const ColumnSchema& column);

bool primary_key_needs_equality_index(const TableSchema& table);

// A B-tree index, not partial, whose keys are all column keys.
bool is_plain_index(const IndexDef& index);

// True when `index` is the equality index the table's primary key needs.
bool index_backs_primary_key(const TableSchema& table, const IndexDef& index);

// Column positions by ASCII-case-insensitive name; ColumnNotFound names the first
// name that matches no column, as written.
SqlResult<std::vector<std::uint16_t>> resolve_column_names(const TableSchema& table,
                                                           std::span<const std::string> names);

// The parent side of one foreign key.
struct ResolvedFkColumns {
  std::vector<std::uint16_t> positions;
  std::vector<Collation> collations;
};

// ColumnNotFound, or ForeignKeyViolation "foreign key column count mismatch".
SqlResult<ResolvedFkColumns> resolve_fk_referenced_columns(const TableSchema& parent,
                                                           const ForeignKeySchema& fk);

// The parent's index that backs the foreign key; null when the primary key itself
// does. ForeignKeyViolation when none qualifies.
SqlResult<const IndexDef*> find_fk_backing_index(const TableSchema& parent,
                                                 const ResolvedFkColumns& referenced);

// The child's first index that finds the rows referring to a parent row: a plain B-tree
// over exactly the key's columns in order, whose collations agree with the reference's
// wherever the reference compares under one; null when there is none.
const IndexDef* find_fk_child_index(const TableSchema& child, const ForeignKeySchema& fk,
                                    const ResolvedFkColumns& referenced);

// True when the child table has an index to find the rows referring to a parent row.
bool has_fk_child_index(const TableSchema& child, const ForeignKeySchema& fk,
                        const ResolvedFkColumns& referenced);

}  // namespace keldorn::sql
