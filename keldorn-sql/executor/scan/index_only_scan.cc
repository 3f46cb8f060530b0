/*
 * Answers a statement from the keys of one secondary index, without touching table rows.
 * find_covering_index works out which key value fills which row position, and both walkers pass
 * that plan to covering_entry_row for each entry. covering_index_scan gathers the rows and
 * restores primary-key order, while visit_rows_through_index streams them in index order. An entry
 * the plan can't represent clears a local `exact` flag, which is kept apart from errors so the
 * caller can fall back to another way of reading.
 */
#include "keldorn-sql/executor/scan/index_only_scan.h"

#include <algorithm>
#include <numeric>

#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/planner/index_tree_name.h"

namespace keldorn::sql {
namespace {

using ByteView = std::span<const std::uint8_t>;

bool integer_column(const TableSchema& table, std::size_t position) {
  const ColumnSchema& column = table.columns[position];
  return column.data_type.tag == ValueTag::Integer && !column.generated_kind;
}

// The row positions an entry of `index` fills, parts then primary key; none when the
// entries miss a needed column. A part the statement reads must be a plain INTEGER
// column: other values may be stored folded under their collation.
std::optional<std::vector<std::optional<std::size_t>>> index_fills(
    const TableSchema& table, const IndexDef& index, std::span<const std::size_t> needed) {
  if (!index.kind.is_btree() || index.unique || index.predicate_expr) return std::nullopt;
  std::vector<std::optional<std::size_t>> fills;
  std::vector<std::size_t> filled;
  // Adds one slot per call, filled or not, so `fills` stays aligned with the values in a key. With
  // needed {0, 2}, parts on columns 2 and 1 and primary key 0, the result is {2, none, 0}. A
  // column that is both a part and in the primary key is filled at its first place only.
  auto offer = [&](std::optional<std::size_t> position) {
    const bool fill = position && integer_column(table, *position) &&
                      std::binary_search(needed.begin(), needed.end(), *position) &&
                      std::find(filled.begin(), filled.end(), *position) == filled.end();
    if (fill) filled.push_back(*position);
    fills.push_back(fill ? position : std::nullopt);
  };
  for (const IndexKeyPart& part : index.key_parts) {
    const auto* column = std::get_if<ColumnKey>(&part);
    // A part that is not a plain column still takes a slot, because its value sits in the key and
    // has to be stepped over.
    offer(column ? std::optional<std::size_t>(column->position) : std::nullopt);
  }
  for (std::uint16_t position : table.primary_key) offer(position);
  // Comparing sizes is enough because `filled` holds distinct members of `needed`, which must
  // itself be sorted and free of duplicates.
  if (filled.size() != needed.size()) return std::nullopt;
  return fills;
}

// Fills `row` from one entry's key; false when a filled part is not an INTEGER or NULL.
// `pk_start` gets where the primary key begins in the key, `pk_end` where it ends.
SqlResult<bool> covering_entry_row(const CoveringDecodePlan& index, ByteView key, Row& row,
                                   std::size_t& pk_start, std::size_t& pk_end) {
  ByteView rest = key;
  pk_start = 0;
  for (std::size_t i = 0; i < index.fills.size(); ++i) {
    // Noted before the first primary-key value is decoded: if one part took 9 bytes, this gives 9.
    if (i == index.part_count) pk_start = key.size() - rest.size();
    auto decoded = decode_key_value(rest);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // Values that fill nothing are decoded too, since `consumed` tells where the next one starts.
    // Their type doesn't matter.
    if (index.fills[i]) {
      const ValueTag tag = decoded->value.tag();
      // Earlier slots of `row` may already be written here, so the caller must not use the row
      // after false.
      if (tag != ValueTag::Integer && tag != ValueTag::Null) return false;
      row[*index.fills[i]] = std::move(decoded->value);
    }
    rest = rest.subspan(decoded->consumed);
  }
  pk_end = key.size() - rest.size();
  return true;
}

}  // namespace

std::optional<CoveringDecodePlan> find_covering_index(const TableSchema& table,
                                                      std::span<const std::size_t> needed) {
  // Without a primary key there would be no bytes to restore the table's order from.
  if (table.primary_key.empty() || needed.size() >= table.columns.size()) return std::nullopt;
  std::optional<CoveringDecodePlan> best;
  for (const IndexDef& index : table.indexes) {
    auto fills = index_fills(table, index, needed);
    if (!fills) continue;
    // On a tie the earlier index stays: part counts 2, 1, 1 pick the second index.
    if (best && best->part_count <= index.key_parts.size()) continue;
    best = CoveringDecodePlan{index_tree_name(table.name, index.name), index.key_parts.size(),
                              std::move(*fills)};
  }
  return best;
}

SqlResult<std::optional<std::vector<Row>>> covering_index_scan(const TableReader& from,
                                                               const TableSchema& table,
                                                               const CoveringDecodePlan& index) {
  std::vector<Row> rows;
  // Each row's primary-key bytes, end to end, and where each one ends.
  std::vector<std::uint8_t> keys;
  std::vector<std::size_t> key_ends;
  bool exact = true;
  auto visit = [&](ByteView key, ByteView) -> SqlResult<bool> {
    Row row(table.columns.size());
    std::size_t pk_start = 0, pk_end = 0;
    auto filled = covering_entry_row(index, key, row, pk_start, pk_end);
    if (!filled) return std::unexpected(std::move(filled.error()));
    if (!*filled) {
      exact = false;
      return false;
    }
    // Copied because `key` is only a view and the sort runs after the walk.
    keys.insert(keys.end(), key.begin() + static_cast<std::ptrdiff_t>(pk_start),
                key.begin() + static_cast<std::ptrdiff_t>(pk_end));
    // Keys of 3 and 5 bytes give ends 3 and 8, so the second key spans bytes 3 to 8.
    key_ends.push_back(keys.size());
    rows.push_back(std::move(row));
    return true;
  };
  if (auto walked = from.scan_table_range(index.tree_name, {}, visit); !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  if (!exact) return std::nullopt;
  auto key_of = [&](std::size_t i) {
    const std::size_t start = i == 0 ? 0 : key_ends[i - 1];
    return ByteView(keys.data() + start, key_ends[i] - start);
  };
  // Key bytes compare as the table orders its rows, a strict weak order a standard sort
  // may take.
  auto before = [&](std::size_t a, std::size_t b) {
    ByteView x = key_of(a);
    ByteView y = key_of(b);
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
  };
  // Sorts positions, not rows, so key_of can still find each key by its original index. Each row
  // is then moved once.
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (std::is_sorted(order.begin(), order.end(), before)) return rows;
  std::sort(order.begin(), order.end(), before);
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  return sorted;
}

SqlResult<bool> visit_rows_through_index(
    const TableReader& from, const TableSchema& table, const CoveringDecodePlan& index,
    const std::function<SqlResult<void>(std::span<const Value>)>& fold) {
  // Reuse leaves no stale values: each accepted entry overwrites the same filled positions, with
  // NULL too, and the others are never written. `fold` must copy whatever it keeps, as the next
  // entry overwrites the row.
  Row row(table.columns.size());
  bool exact = true;
  auto visit = [&](ByteView key, ByteView) -> SqlResult<bool> {
    std::size_t pk_start = 0, pk_end = 0;
    auto filled = covering_entry_row(index, key, row, pk_start, pk_end);
    if (!filled) return std::unexpected(std::move(filled.error()));
    if (!*filled) {
      exact = false;
      return false;
    }
    if (auto folded = fold(row); !folded) return std::unexpected(std::move(folded.error()));
    return true;
  };
  if (auto walked = from.scan_table_range(index.tree_name, {}, visit); !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  // On false, `fold` may already have taken some rows, so its partial result has to be discarded
  // before starting over.
  return exact;
}

}  // namespace keldorn::sql
