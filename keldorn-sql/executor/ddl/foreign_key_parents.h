// The parent side of a table's foreign keys. Each parent must exist (the table itself
// for a self-reference) and have an index that backs the referenced columns: a
// compatible unique index, or the primary key with its equality index when it needs
// one. CREATE TABLE and ALTER TABLE refuse a key whose parent cannot back it.
#pragma once

#include <span>

#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/schema/fk_backing.h"

namespace keldorn::sql {

// The referenced columns with their collations, or the first error of resolving them
// (ColumnNotFound, ForeignKeyViolation "foreign key column count mismatch", "no
// compatible unique index backs the referenced columns in '{}'", "no equality index
// backs the primary key in '{}'").
SqlResult<ResolvedFkColumns> resolve_fk_parent_index(const TableSchema& parent,
                                                     const ForeignKeySchema& fk);

// The parent of `fk` as `table` sees it: the table itself when it names itself, else
// the catalog's table; null when there is none.
const TableSchema* foreign_key_parent(const Catalog& catalog, const TableSchema& table,
                                      const ForeignKeySchema& fk);

// In key order: Unsupported "FOREIGN KEY references non-existent table '{}'" for a
// missing parent; a ForeignKeyViolation of the resolution becomes Unsupported with the
// same text, other errors pass unchanged.
SqlResult<void> check_foreign_key_parents(const Catalog& catalog, const TableSchema& table,
                                          std::span<const ForeignKeySchema> foreign_keys);

}  // namespace keldorn::sql
