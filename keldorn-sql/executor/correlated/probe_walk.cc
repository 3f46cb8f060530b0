/*
 * Streams a table's stored entries through a set of probes and collects the rows that pass.
 * walk_with_probes sets up one StoredRowFilter for the whole walk, filter_stored_row decodes the
 * probe columns and runs the probes, and full_row_of_probe fills in the rest on demand. They share
 * filter.decoded and filter.whole: whole says that decoded is complete for the current entry, and
 * it has to be false again before the next entry is decoded.
 */
#include "keldorn-sql/executor/correlated/probe_walk.h"

#include <utility>

#include "keldorn-sql/executor/helpers/scan_layout_memo.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"

namespace keldorn::sql {

SqlResult<std::span<const Value>> full_row_of_probe(StoredRowFilter& filter,
                                                    std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> value) {
  // Later calls for the same entry return the row already completed. The returned span views
  // decoded, so it is stale once decoded is cleared or moved.
  if (!filter.whole) {
    auto whole = decode_filter_columns(*filter.scan_layout, std::move(filter.decoded), key, value,
                                       filter.cancel);
    if (!whole) {
      // decoded was moved into the failed call, so it is put back into a known empty state.
      filter.decoded.clear();
      return std::unexpected(std::move(whole.error()));
    }
    filter.decoded = std::move(*whole);
    filter.whole = true;
  }
  return std::span<const Value>(filter.decoded);
}

SqlResult<void> filter_stored_row(StoredRowFilter& filter, std::span<const std::uint8_t> key,
                                  std::span<const std::uint8_t> value) {
  // This holds only when the previous entry was completed for a probe and then rejected; a row
  // that passed has already reset the flag.
  if (filter.whole) {
    // The columns a completed row holds beyond the keys belong to an earlier entry: the
    // vector is rebuilt rather than trusted.
    filter.decoded.clear();
    filter.whole = false;
  }
  if (auto ok = decode_scan_row_vec(*filter.scan_layout, key, value, filter.decoded, filter.cancel);
      !ok) {
    return ok;
  }
  auto complete = [&]() { return full_row_of_probe(filter, key, value); };
  ProbedRow row{filter.decoded, false, complete};
  auto pass = row_passes_probes(*filter.probes, *filter.column_map, *filter.outer, row,
                                filter.key_buffer, filter.cancel);
  if (!pass) return std::unexpected(std::move(pass.error()));
  if (!*pass) return {};
  // A row can pass on its key columns alone, so the rest is decoded here; if a probe already
  // completed it, nothing is decoded again.
  if (auto whole = full_row_of_probe(filter, key, value); !whole) {
    return std::unexpected(std::move(whole.error()));
  }
  filter.rows.push_back(std::move(filter.decoded));
  // A moved-from vector has unspecified contents, so it is emptied before the next entry is
  // decoded into it.
  filter.decoded.clear();
  filter.whole = false;
  return {};
}

SqlResult<std::vector<Row>> walk_with_probes(const TableReader& from, const TableSchema& table,
                                             const WhereProbes& probes, const ColumnMap& column_map,
                                             const OuterSource& outer) {
  StoredRowFilter filter;
  filter.probes = &probes;
  filter.scan_layout = shared_scan_layout(table, probes.key_columns);
  filter.column_map = &column_map;
  filter.outer = &outer;
  filter.cancel = from.cancel();
  std::size_t widest = 0;
  for (const WhereProbe& probe : probes.probes) {
    if (const auto* in = std::get_if<InProbe>(&probe)) {
      // An IN probe needs one place more than its keys, for the value. An IN with two keys and an
      // EXISTS with one give max(3, 1) = 3, reserved once for the whole walk.
      widest = std::max(widest, in->key_positions.size() + 1);
    } else {
      widest = std::max(widest, std::get<ExistsProbe>(probe).key_positions.size());
    }
  }
  filter.key_buffer.reserve(widest);
  auto walked = from.visit_table_rows(table.name,
                                      [&](std::span<const std::uint8_t> key,
                                          std::span<const std::uint8_t> value) -> SqlResult<bool> {
                                        if (auto ok = filter_stored_row(filter, key, value); !ok) {
                                          return std::unexpected(std::move(ok.error()));
                                        }
                                        return true;
                                      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  // Checked once more after the walk, so a cancelled statement ends in an error instead of handing
  // back rows.
  if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
  return std::move(filter.rows);
}

}  // namespace keldorn::sql
