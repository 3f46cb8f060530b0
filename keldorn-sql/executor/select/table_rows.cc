#include "keldorn-sql/executor/select/table_rows.h"

#include <numeric>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"
#include "keldorn-sql/json/cancellation_poll.h"
#include "keldorn-txn/read_txn_scan.h"
#include "keldorn-txn/write_txn_scan.h"

namespace keldorn::sql {
namespace {

SqlError visit_error(const txn::VisitError& error, std::optional<SqlError>& own) {
  if (error.is_visitor_failure() && own) return std::move(*own);
  if (error.is_visitor_failure()) return SqlError::plan("row visit failed (internal error)");
  return SqlError::storage(error.storage());
}

}  // namespace

SqlResult<std::vector<Row>> read_table_rows(const TableReadContext& from, const TableSchema& table,
                                            const ScanPlan& plan) {
  if (buffer::is_cancelled(from.cancel)) return std::unexpected(interrupted_error());
  std::vector<std::size_t> all(table.columns.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  ColumnScanLayout layout = build_scan_layout(table, all);
  std::vector<Row> rows;

  const auto* lookup = plan.get_if<ScanPlan::PkLookup>();
  if (lookup != nullptr && from.snapshot != nullptr) {
    ByteBuffer key;
    encode_key_row(lookup->key_values, key);
    auto value = from.snapshot->snapshot_get(table.name, key);
    if (!value) return std::unexpected(SqlError::storage(value.error()));
    if (*value) {
      auto row = decode_scan_row_alloc(layout, key, **value, from.cancel);
      if (!row) return std::unexpected(std::move(row.error()));
      rows.push_back(std::move(*row));
    }
    return rows;
  }

  std::optional<SqlError> own;
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> value) -> txn::VisitorAnswer<void> {
    auto row = decode_scan_row_alloc(layout, key, value, from.cancel);
    if (!row) {
      own = std::move(row.error());
      return std::unexpected(txn::VisitorFailed{});
    }
    rows.push_back(std::move(*row));
    return {};
  };
  txn::VisitResult<void> walked = from.snapshot != nullptr
                                      ? txn::snapshot_for_each(*from.snapshot, table.name, visit)
                                      : txn::table_for_each(*from.write, table.name, visit);
  if (!walked) return std::unexpected(visit_error(walked.error(), own));
  return rows;
}

}  // namespace keldorn::sql
