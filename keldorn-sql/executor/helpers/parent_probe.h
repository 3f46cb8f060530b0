// The child side of a foreign key: a row written into a table with foreign keys names,
// for each key, values its parent holds under the referenced columns. A NULL in any key
// column passes unprobed; a DEFERRABLE INITIALLY DEFERRED key queues the check for
// COMMIT; a row of a self-referencing table that names its own key passes before it is
// stored; every other row is looked up in the parent's primary key or in the unique
// index that backs the referenced columns, under the collations of the reference.
// Several operators call this entry point, implemented in fk/parent_probe.cc.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// The names of the child's key columns of `fk`, in key order.
std::vector<std::string> foreign_key_column_names(const TableSchema& child,
                                                  const ForeignKeySchema& fk);

// One key of one row: passes, queues itself (deferred), or fails with
// ForeignKeyViolation "FOREIGN KEY constraint violated: {}" (the constraint's name,
// else the parent as written), TableNotFound for a missing parent, or the errors of
// resolving the reference. `key` is the caller's reusable buffer.
SqlResult<void> check_child_foreign_key(txn::WriteTxn& txn, const Catalog& catalog,
                                        const TableSchema& child, const ForeignKeySchema& fk,
                                        std::span<const Value> row, std::vector<std::uint8_t>& key);

// The probe alone, without deferral or the self-reference rule.
SqlResult<void> check_parent_exists(txn::WriteTxn& txn, const Catalog& catalog,
                                    const ForeignKeySchema& fk, std::span<const Value> row,
                                    std::vector<std::uint8_t>& key);

// Every foreign key of `child` for a row about to be written.
SqlResult<void> check_row_foreign_keys(txn::WriteTxn& txn, const Catalog& catalog,
                                       const TableSchema& child, std::span<const Value> row,
                                       std::vector<std::uint8_t>& key);

}  // namespace keldorn::sql
