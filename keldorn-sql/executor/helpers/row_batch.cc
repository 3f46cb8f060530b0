/*
 * Writes the batch by making one view per row over its two buffers and passing them all to the
 * transaction in a single call; an empty batch returns 0 without calling it.
 */
#include "keldorn-sql/executor/helpers/row_batch.h"

#include "keldorn-txn/write_txn_update.h"

namespace keldorn::sql {

SqlResult<std::uint64_t> RowBatch::write(txn::WriteTxn& txn, const TableSchema& table) const {
  if (places_.empty()) return 0;
  std::vector<txn::BatchView> views;
  views.reserve(places_.size());
  for (std::size_t i = 0; i < places_.size(); ++i) views.push_back({key(i), value(i)});
  auto written = txn::update_row_views(txn, table.name, views);
  if (!written) return std::unexpected(SqlError::storage(written.error()));
  return views.size();
}

}  // namespace keldorn::sql
