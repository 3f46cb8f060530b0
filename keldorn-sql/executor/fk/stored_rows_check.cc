/*
 * Checks the rows already stored in a table against a set of foreign keys. Rows are copied out in
 * batches, each starting from the last key of the one before, so a scan has ended before its rows
 * are decoded and their parents probed. The first violation or error ends the check.
 */
#include "keldorn-sql/executor/helpers/stored_rows_check.h"

#include <optional>
#include <utility>
#include <vector>

#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/helpers/parent_probe.h"
#include "keldorn-txn/write_txn_scan.h"

namespace keldorn::sql {

namespace {

// Bounds the number of rows held in memory at once, whatever the size of the table.
constexpr std::size_t kBatchRows = 256;

using Pair = std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>;

// Up to a batch of pairs after `resume` (from the start without one).
SqlResult<std::vector<Pair>> read_batch(txn::WriteTxn& txn, const TableSchema& table,
                                        const std::optional<std::vector<std::uint8_t>>& resume) {
  std::vector<Pair> batch;
  bool interrupted = false;
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> value) -> txn::VisitorAnswer<bool> {
    if (txn.cancelled()) {
      interrupted = true;
      return std::unexpected(txn::VisitorFailed{});
    }
    // The scan starts at the resume key, which the previous batch already delivered, so that key
    // is passed over and doesn't count towards the batch.
    if (resume && std::ranges::equal(key, *resume)) return true;
    batch.emplace_back(std::vector<std::uint8_t>(key.begin(), key.end()),
                       std::vector<std::uint8_t>(value.begin(), value.end()));
    // False ends the walk once the 256th pair is in.
    return batch.size() < kBatchRows;
  };
  std::span<const std::uint8_t> start;
  if (resume) start = *resume;
  auto walked = txn::table_scan_from(txn, table.name, start, visit);
  // Comes before the test of `walked`, since a cancelled visit also makes the walk fail.
  if (interrupted) return std::unexpected(SqlError::storage(StorageError::interrupted()));
  if (!walked) {
    if (walked.error().is_visitor_failure()) {
      return std::unexpected(SqlError::plan("row walk failed (internal error)"));
    }
    return std::unexpected(SqlError::storage(walked.error().storage()));
  }
  return batch;
}

}  // namespace

SqlResult<void> check_stored_rows_against_foreign_keys(
    txn::WriteTxn& txn, const Catalog& catalog, const TableSchema& table,
    std::span<const ForeignKeySchema> foreign_keys) {
  RowContext context{&row_expression_evaluator(), txn.cancel.get()};
  std::optional<std::vector<std::uint8_t>> resume;
  std::vector<std::uint8_t> key;
  while (true) {
    if (auto entry = txn::entry_check(txn); !entry) {
      return std::unexpected(SqlError::storage(entry.error()));
    }
    auto batch = read_batch(txn, table, resume);
    if (!batch) return std::unexpected(std::move(batch.error()));
    if (batch->empty()) return {};
    for (const auto& [row_key, bytes] : *batch) {
      auto row = decode_row(table, row_key, bytes, context);
      if (!row) return std::unexpected(std::move(row.error()));
      for (const ForeignKeySchema& fk : foreign_keys) {
        // For an initially deferred key this only queues a check, so success here doesn't yet mean
        // that the parent exists.
        if (auto checked = check_child_foreign_key(txn, catalog, table, fk, *row, key); !checked) {
          return checked;
        }
      }
    }
    // A short batch means the table is exhausted: 600 rows give 256, 256 and 88. With exactly 512
    // a third, empty batch ends the loop above.
    if (batch->size() < kBatchRows) return {};
    resume = batch->back().first;
  }
}

}  // namespace keldorn::sql
