/*
 * Refills an index tree from its table's rows within one write transaction: clear, compile the
 * definition, populate. Clearing comes first because populate_index inserts without overwriting,
 * so entries left in a unique B-tree would be reported as duplicates.
 */
#include "keldorn-sql/executor/ddl/rebuild_index.h"

#include "keldorn-sql/executor/ddl/populate_index.h"
#include "keldorn-sql/executor/helpers/ann_segment_drop.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/schema/constraint_index_plan.h"
#include "keldorn-sql/schema/fk_backing.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::sql {

SqlResult<void> rebuild_index(txn::WriteTxn& txn, const TableSchema& table, const IndexDef& index) {
  const std::string tree = index_tree_name(table.name, index.name);
  if (auto cleared = txn::clear_table(txn, tree); !cleared) {
    return std::unexpected(SqlError::storage(std::move(cleared.error())));
  }
  // Segments are dropped by table name, and populate_index later writes no entries for this kind.
  if (index_kind_bytes(index.kind).first == kAnnKindTag) {
    if (auto dropped = drop_ann_segment(txn, table.name); !dropped) return dropped;
  }
  auto compiled = compile_index(table, index, index_build_context(txn.cancel.get()));
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  auto populated = populate_index(*compiled, txn, tree);
  // Other failures, and duplicates in a unique index that does not back the primary key, are
  // returned unchanged.
  if (!populated && populated.error().kind() == SqlErrorKind::UniqueViolation &&
      index_backs_primary_key(table, index)) {
    return std::unexpected(primary_key_collation_violation(table.name));
  }
  return populated;
}

}  // namespace keldorn::sql
