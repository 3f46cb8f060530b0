#include "keldorn-sql/executor/write/insert_copy.h"

#include <vector>

#include "keldorn-sql/executor/helpers/conflict_update.h"
#include "keldorn-sql/executor/helpers/row_batch.h"
#include "keldorn-sql/executor/helpers/visitor_failure.h"
#include "keldorn-sql/executor/write/copied_entry.h"
#include "keldorn-txn/write_txn_rmw.h"
#include "keldorn-txn/write_txn_scan.h"

namespace keldorn::sql {

namespace {

bool batch_full(const RowBatch& batch) {
  return batch.byte_count() >= kCopyBatchBytes || batch.size() >= kCopyBatchRows;
}

// Each entry as a new key of the target, in batch order; a key already there is the
// statement's duplicate.
SqlResult<std::uint64_t> write_batch(txn::WriteTxn& txn, const TableSchema& target,
                                     const RowBatch& batch) {
  for (std::size_t i = 0; i < batch.size(); ++i) {
    auto present = txn::table_insert_or_get(txn, target.name, batch.key(i), batch.value(i));
    if (!present) return std::unexpected(SqlError::storage(present.error()));
    if (present->has_value()) return std::unexpected(SqlError::duplicate_key());
  }
  return batch.size();
}

}  // namespace

SqlResult<std::uint64_t> copy_table_rows(txn::WriteTxn& txn, Catalog& catalog,
                                         const CopyTables& tables) {
  EntryCopier copier(tables, txn.cancel.get());
  RowBatch batch;
  batch.reserve(kCopyBatchRows);
  // Where a walk starts: empty for the first key, then the first key after the one that
  // filled the last batch, which is that key and one 0x00 byte.
  std::vector<std::uint8_t> resume;
  std::vector<std::uint8_t> saved_key;
  std::uint64_t written = 0;
  for (;;) {
    batch.clear();
    VisitorFailure failure;
    bool full = false;
    auto take = [&](std::span<const std::uint8_t> key,
                    std::span<const std::uint8_t> row) -> txn::VisitorAnswer<bool> {
      if (auto appended = copier.append(key, row, batch); !appended) {
        return failure.fail(std::move(appended.error()));
      }
      if (!batch_full(batch)) return true;
      full = true;
      saved_key.assign(key.begin(), key.end());
      return false;
    };
    // The walk reads the transaction's failure marks and the cancellation flag first.
    auto walked = txn::table_scan_from(txn, tables.source->name, resume, take);
    if (!walked) return std::unexpected(failure.error_of(walked.error()));
    if (batch.size() == 0) break;
    if (full) {
      resume = saved_key;
      resume.push_back(0x00);
    }
    auto batch_written = write_batch(txn, *tables.target, batch);
    if (!batch_written) return std::unexpected(std::move(batch_written.error()));
    written += *batch_written;
    if (!full) break;
  }
  if (written > 0) mark_table_rewritten(catalog, tables.target->name);
  return written;
}

}  // namespace keldorn::sql
