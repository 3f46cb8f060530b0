/*
 * Reads a whole stored table into memory: the scan layout asks for every column position, the
 * snapshot walk hands its entries to a visitor that decodes them, and the rows keep the walk's
 * order.
 */
#include "keldorn-sql/executor/join/stored_table_rows.h"

#include <numeric>
#include <optional>

#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"
#include "keldorn-txn/read_txn_scan.h"

namespace keldorn::sql {

SqlResult<std::vector<Row>> read_table_rows(txn::ReadTxn& snapshot, const TableSchema& table) {
  std::vector<std::size_t> every(table.columns.size());
  std::iota(every.begin(), every.end(), std::size_t{0});
  const ColumnScanLayout layout = build_scan_layout(table, every);
  const buffer::CancelFlag* cancel = snapshot.cancel();
  std::vector<Row> rows;
  // The count only sizes the vector; a failed open is passed over here, and the walk's own result
  // decides what is returned.
  if (auto opened = snapshot.open_read_table(table.name)) rows.reserve(opened->entry_count);
  std::optional<SqlError> failure;
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> value) -> txn::VisitorAnswer<void> {
    auto row = decode_scan_row_alloc(layout, key, value, cancel);
    if (!row) {
      // The visitor can only answer that it failed, so the decode error waits here until the walk
      // has stopped.
      failure = std::move(row.error());
      return std::unexpected(txn::VisitorFailed{});
    }
    rows.push_back(std::move(*row));
    return {};
  };
  auto walked = txn::snapshot_for_each(snapshot, table.name, visit);
  if (!walked) {
    if (walked.error().is_visitor_failure() && failure) return std::unexpected(std::move(*failure));
    return std::unexpected(SqlError::storage(walked.error().storage()));
  }
  return rows;
}

}  // namespace keldorn::sql
