/*
 * Answers a top-k query in one pass: it picks a scan layout, walks the table through a collector,
 * takes the ordered survivors, decodes them and hands the rows to the projection. Full rows are
 * built after the walk, so at most k of them are decoded however large the table is. The cancel
 * flag comes from the reader and is passed to each of these steps.
 */
#include "keldorn-sql/executor/topk/topk_scan.h"

#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/helpers/scan_layout_select.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/executor/topk/project_topk_rows.h"
#include "keldorn-sql/executor/topk/topk_collector.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

SqlResult<std::vector<Row>> decode_entries(const TableSchema& table,
                                           const std::shared_ptr<const ColumnScanLayout>& layout,
                                           std::vector<RawTopKEntry> entries,
                                           const buffer::CancelFlag* cancel) {
  CancellationPoll poll(cancel);
  // Tests the flag even when there are no entries and the loop below does not run.
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  std::vector<Row> rows;
  rows.reserve(entries.size());
  for (RawTopKEntry& entry : entries) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    // A null layout means that no reduced column layout applies, and the row is decoded through
    // the table schema instead.
    auto row = layout ? decode_scan_row_alloc(*layout, entry.key_bytes, entry.value_bytes, cancel)
                      : decode_row(table, entry.key_bytes, entry.value_bytes,
                                   RowContext{&row_expression_evaluator(), cancel});
    if (!row) return std::unexpected(std::move(row.error()));
    rows.push_back(std::move(*row));
    // Frees the entry's encoded bytes as soon as its row exists, so the encoded and decoded forms
    // of the whole result are not held together.
    entry = RawTopKEntry{};
  }
  return rows;
}

}  // namespace

SqlResult<QueryResult> topk_scan(const TopKPlan& plan, const TableSchema& table,
                                 const SelectStmt& select, const TableReader& from) {
  const buffer::CancelFlag* cancel = from.cancel();
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  // OFFSET is applied to the kept rows at the very end, so k has to cover offset plus limit: LIMIT
  // 10 OFFSET 5 needs k = 15.
  if (plan.k == 0) return project_topk_rows(table, select, {}, cancel);
  auto layout = select_scan_layout(table, select, cancel);
  if (!layout) return std::unexpected(std::move(layout.error()));
  TopKCollector collector(plan, table, cancel);
  // The collector's error ends the walk.
  auto visitor = [&](std::span<const std::uint8_t> key,
                     std::span<const std::uint8_t> value) -> SqlResult<bool> {
    bool go_on = collector.on_entry(key, value);
    // False has two meanings, enough entries or a failure; the stored error tells them apart, and
    // without it the walk ends as a success.
    if (!go_on && collector.error()) return std::unexpected(*collector.error());
    return go_on;
  };
  if (auto walked = from.visit_table_rows(table.name, visitor); !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  auto entries = collector.take_entries();
  if (!entries) return std::unexpected(std::move(entries.error()));
  auto rows = decode_entries(table, *layout, std::move(*entries), cancel);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return project_topk_rows(table, select, std::move(*rows), cancel);
}

}  // namespace keldorn::sql
