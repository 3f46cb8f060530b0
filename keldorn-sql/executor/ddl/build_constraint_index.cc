/*
 * Builds one constraint index by compiling it, creating its tree and filling that tree from the
 * table's rows. Compiling comes first, so a definition that cannot be compiled leaves no tree
 * behind.
 */
#include "keldorn-sql/executor/ddl/build_constraint_index.h"

#include "keldorn-sql/executor/ddl/index_trees.h"
#include "keldorn-sql/executor/helpers/compiled_index.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/schema/constraint_index_plan.h"
#include "keldorn-sql/schema/fk_backing.h"

namespace keldorn::sql {

SqlResult<void> build_constraint_index(txn::WriteTxn& txn, const TableSchema& table,
                                       const IndexDef& index, const PopulateOptions& options) {
  auto compiled = compile_index(table, index, index_build_context(txn.cancel.get()));
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  if (auto created = create_index_tree(txn, table.name, index); !created) return created;
  const std::string tree = index_tree_name(table.name, index.name);
  auto populated = populate_index(*compiled, txn, tree, options);
  // Only a duplicate met by the index behind the primary key is reworded; other failures, and
  // duplicates in other unique indexes, are returned as they came.
  if (!populated && populated.error().kind() == SqlErrorKind::UniqueViolation &&
      index_backs_primary_key(table, index)) {
    return std::unexpected(primary_key_collation_violation(table.name));
  }
  return populated;
}

}  // namespace keldorn::sql
