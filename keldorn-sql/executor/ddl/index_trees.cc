/*
 * Creates the empty storage table behind each index, inside the caller's write transaction.
 * create_index_trees stops at the first failure and does not remove the trees it made before it.
 */
#include "keldorn-sql/executor/ddl/index_trees.h"

#include <fmt/format.h>

#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::sql {

SqlResult<void> create_index_tree(txn::WriteTxn& txn, std::string_view table,
                                  const IndexDef& index) {
  // Different pairs can spell one name: table a with index b_c and table a_b with index c both
  // give __idx_a_b_c.
  const std::string tree = index_tree_name(table, index.name);
  auto created = txn::create_table(txn, tree);
  if (!created) {
    if (created.error().kind() == StorageErrorKind::TableAlreadyExists) {
      return std::unexpected(SqlError::unsupported(
          fmt::format("index storage name '{}' is taken by another table's index", tree)));
    }
    return std::unexpected(SqlError::storage(std::move(created.error())));
  }
  return {};
}

SqlResult<void> create_index_trees(txn::WriteTxn& txn, const TableSchema& schema) {
  for (const IndexDef& index : schema.indexes) {
    if (auto created = create_index_tree(txn, schema.name, index); !created) return created;
  }
  return {};
}

}  // namespace keldorn::sql
