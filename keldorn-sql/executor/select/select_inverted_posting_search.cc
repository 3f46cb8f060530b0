/*
 * Builds result rows straight from the row keys an inverted scan yields. Tests on the plan and the
 * statement come first and answer with an empty optional when the shape does not fit; an error is
 * returned only when the key scan, a key decode or a cancellation poll fails. WHERE is not
 * evaluated here, so a plan that asks for a recheck has to decline.
 */
#include "keldorn-sql/executor/select/select_inverted_posting_search.h"

#include <algorithm>

#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/executor/helpers/scan_column_refs.h"
#include "keldorn-sql/executor/helpers/window_calls.h"
#include "keldorn-sql/executor/scan/inverted_postings.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

using None = std::optional<std::vector<Row>>;

// Whether the select list and ORDER BY read nothing but primary-key columns.
bool reads_only_key_columns(const TableSchema& table, const SelectStmt& stmt) {
  // May hold a column twice, which does no harm to a membership test. A select list of constants
  // leaves it empty, and all_of over nothing is true.
  std::vector<std::size_t> read;
  for (const SelectItem& item : stmt.columns) {
    if (item.kind != SelectItem::Kind::Expr || contains_window_function(item.expr)) return false;
    collect_column_refs(item.expr, table.columns, read);
  }
  for (const OrderByItem& item : stmt.order_by) {
    if (contains_window_function(item.expr)) return false;
    collect_column_refs(item.expr, table.columns, read);
  }
  return std::all_of(read.begin(), read.end(), [&](std::size_t column) {
    return std::find(table.primary_key.begin(), table.primary_key.end(), column) !=
           table.primary_key.end();
  });
}

}  // namespace

SqlResult<std::optional<std::vector<Row>>> select_inverted_posting_search(const TableReader& from,
                                                                          const TableSchema& table,
                                                                          const SelectStmt& stmt,
                                                                          const ScanPlan& plan) {
  const auto* search = plan.get_if<ScanPlan::InvertedScan>();
  if (search == nullptr || search->recheck || from.snapshot() == nullptr || !stmt.where_clause) {
    return None();
  }
  if (!stmt.group_by.empty() || stmt.having || stmt.distinct || table.primary_key.empty() ||
      !reads_only_key_columns(table, stmt)) {
    return None();
  }
  auto keys = inverted_scan_keys(from, table, *search);
  if (!keys) return std::unexpected(std::move(keys.error()));
  CancellationPoll poll(from.cancel());
  std::vector<Row> rows;
  rows.reserve(keys->size());
  for (const auto& key : *keys) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    auto decoded = decode_key_values(key, table.primary_key.size());
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // The row is as wide as the table and each key value goes to its schema position: with
    // primary_key {2, 0} the first decoded value lands in row[2] and the second in row[0].
    Row row(table.columns.size());
    for (std::size_t i = 0; i < table.primary_key.size(); ++i) {
      row[table.primary_key[i]] = std::move(decoded->values[i]);
    }
    rows.push_back(std::move(row));
  }
  // Catches a cancel raised after the last step, and the case of no keys, where the loop never
  // polls.
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  return std::optional<std::vector<Row>>(std::move(rows));
}

}  // namespace keldorn::sql
