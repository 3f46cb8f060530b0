// The parent side of foreign keys: which keys of which tables reference a table, whether
// a change of a parent row touches the key one of them references, and the child rows
// that carry that key, found by a prefix walk of the child's index on its key columns
// (never a walk of the child table). Where the index compares text more loosely than the
// reference, the rows it finds are kept only when their values equal the parent's under
// the reference's own comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-sql/executor/helpers/target_rows.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/schema/fk_backing.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// One foreign key naming the parent, resolved against it once per statement.
struct ReferencingKey {
  const TableSchema* child = nullptr;
  const ForeignKeySchema* fk = nullptr;
  ResolvedFkColumns referenced;
  const IndexDef* child_index = nullptr;  // null: no index finds the child rows
};

// Every foreign key of every table that names `parent` (itself included), in the
// catalog's table order and each table's key order; the resolution's errors.
SqlResult<std::vector<ReferencingKey>> referencing_tables(const Catalog& catalog,
                                                          const TableSchema& parent);

// Whether changing `old_row` into `new_row` (absent: deleting it) touches the key: never
// when an old referenced value is NULL; always for a delete; for an update when some
// referenced value changes under the reference's comparison.
bool parent_key_affected(const ReferencingKey& key, std::span<const Value> old_row,
                         const Row* new_row);

// The child index's prefix of the parent values at the referenced positions of `row`.
std::vector<std::uint8_t> parent_key_bytes(const ReferencingKey& key, std::span<const Value> row);

// A child row found by its index entry.
struct ReferencingEntry {
  std::vector<std::uint8_t> entry_key;  // in the child index's tree
  std::vector<std::uint8_t> row_key;    // in the child table
};

// The entries under `prefix`, in index order. ForeignKeyViolation "no index backs the
// foreign key on '{}'" when the child has no such index.
SqlResult<std::vector<ReferencingEntry>> find_referencing_rows(
    txn::WriteTxn& txn, const ReferencingKey& key, std::span<const std::uint8_t> prefix);

// The child rows of `entries` whose key values equal the parent values of `parent_row`
// under the reference's comparison; rows gone from the table are passed over.
SqlResult<std::vector<KeyedRow>> load_referencing_rows(txn::WriteTxn& txn,
                                                       const ReferencingKey& key,
                                                       std::span<const ReferencingEntry> entries,
                                                       std::span<const Value> parent_row);

// The index compares as the reference does: the entries it finds are exactly the rows.
bool child_index_exact(const ReferencingKey& key);

}  // namespace keldorn::sql
