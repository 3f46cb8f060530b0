/*
 * Removes the tree named by ann_segment_tree_name within the caller's write transaction; a missing
 * tree counts as done, while other storage errors come back wrapped as SQL errors.
 */
#include "keldorn-sql/executor/helpers/ann_segment_drop.h"

#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::sql {

SqlResult<void> drop_ann_segment(txn::WriteTxn& txn, std::string_view table) {
  auto dropped = txn::drop_table(txn, ann_segment_tree_name(table));
  if (!dropped && dropped.error().kind() != StorageErrorKind::TableNotFound) {
    return std::unexpected(SqlError::storage(std::move(dropped.error())));
  }
  return {};
}

}  // namespace keldorn::sql
