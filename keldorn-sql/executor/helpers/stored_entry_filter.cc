#include "keldorn-sql/executor/helpers/stored_entry_filter.h"

#include "keldorn-base/bytes.h"
#include "keldorn-sql/encoding/cell_tags.h"
#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/executor/helpers/scan_column_refs.h"
#include "keldorn-sql/executor/helpers/scan_layout_memo.h"

namespace keldorn::sql {
namespace {

using NullTest = RowFilter::NullTest;

// Whether the row stores physical column `slot` as NULL (true) or as a cell that
// decodes (false); none when the row predates the column or is malformed up to it.
std::optional<bool> stored_null(std::span<const std::uint8_t> row, std::size_t slot) {
  if (row.size() < 2) return std::nullopt;
  const std::size_t count = base::load_le<std::uint16_t>(row.data()) & 0x7FFF;
  if (slot >= count || row.size() < 2 + (count + 7) / 8) return std::nullopt;
  if ((row[2 + slot / 8] >> (slot % 8)) & 1) return true;
  const std::optional<CellBounds> cell = find_cell(row, slot);
  if (!cell || !cell_decodes(cell->tag, row.subspan(cell->payload_start, cell->payload_size))) {
    return std::nullopt;
  }
  return false;
}

}  // namespace

StoredEntryFilter::StoredEntryFilter(const TableSchema& table, const Expr& where,
                                     const buffer::CancelFlag* cancel)
    : layout_(shared_scan_layout(table, referenced_columns(where, table.columns))),
      pushed_(push_key_predicate(&where, table)),
      filter_(where, layout_->column_map, cancel),
      cancel_(cancel) {
  if (!pushed_.empty()) return;
  if (auto tests = filter_.cell_tests()) cell_tests_ = stored_tests(table, *tests);
}

std::optional<std::vector<StoredEntryFilter::StoredTest>> StoredEntryFilter::stored_tests(
    const TableSchema& table, std::span<const RowFilter::CellTest> tests) {
  if (tests.empty()) return std::nullopt;
  std::vector<StoredTest> out;
  for (const RowFilter::CellTest& test : tests) {
    if (test.position >= table.columns.size() || table.columns[test.position].is_virtual()) {
      return std::nullopt;
    }
    StoredTest stored{test, std::nullopt};
    if (!table.primary_key.empty() && table.primary_key[0] == test.position) {
      if (test.null_test != NullTest::None) return std::nullopt;
      out.push_back(stored);
      continue;
    }
    bool found = false;
    for (std::size_t j = 0; j < table.value_columns.size() && j < table.physical_positions.size();
         ++j) {
      if (table.value_columns[j] != test.position) continue;
      stored.slot = table.physical_positions[j];
      found = true;
      break;
    }
    if (!found) return std::nullopt;
    out.push_back(stored);
  }
  return out;
}

StoredEntryFilter::CellVerdict StoredEntryFilter::cell_verdict(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> row) const {
  bool all = true;
  for (const StoredTest& stored : *cell_tests_) {
    if (stored.test.null_test != NullTest::None) {
      const std::optional<bool> null = stored_null(row, *stored.slot);
      if (!null) return CellVerdict::Undecided;
      all = all && *null == (stored.test.null_test == NullTest::IsNull);
      continue;
    }
    std::int64_t value;
    if (!stored.slot) {
      auto decoded = read_integer_key_value(key);
      if (!decoded) return CellVerdict::Undecided;
      value = decoded->value.as_integer();
    } else {
      auto cell = find_cell(row, *stored.slot);
      if (!cell || cell->tag != cell_tag::kInteger || cell->payload_size != 8) {
        return CellVerdict::Undecided;
      }
      value = base::load_le<std::int64_t>(row.data() + cell->payload_start);
    }
    // Every test is read before answering: a later column may leave the entry
    // undecided, and then the decoded row must be judged whole.
    all = all && stored.test.holds(value);
  }
  return all ? CellVerdict::Passes : CellVerdict::Fails;
}

}  // namespace keldorn::sql
