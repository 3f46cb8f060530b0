/*
 * Tests integer conditions directly on an entry's encoded key and row bytes, so a clear pass or
 * fail needs no decoded row. build resolves each tested column once, to the key or to a physical
 * cell, and decide reads those places for each entry.
 */
#include "keldorn-sql/executor/scan/integer_cell_filter.h"

#include "keldorn-base/bytes.h"
#include "keldorn-sql/encoding/cell_tags.h"
#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/row_decoder.h"

namespace keldorn::sql {

std::optional<IntegerCellFilter> IntegerCellFilter::build(
    const TableSchema& table, std::span<const RowFilter::IntegerTest> tests) {
  if (tests.empty()) return std::nullopt;
  IntegerCellFilter filter;
  for (const RowFilter::IntegerTest& test : tests) {
    if (test.position >= table.columns.size() || table.columns[test.position].is_virtual()) {
      return std::nullopt;
    }
    StoredTest stored{test, std::nullopt};
    // An empty slot means "read from the key". Only the leading primary-key column qualifies,
    // since decide reads the value at the key's start.
    if (!table.primary_key.empty() && table.primary_key[0] == test.position) {
      filter.tests_.push_back(stored);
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
    // One column that can't be located gives up the whole filter, as a partial one could pass rows
    // the missing test rejects.
    if (!found) return std::nullopt;
    filter.tests_.push_back(stored);
  }
  return filter;
}

CellVerdict IntegerCellFilter::decide(std::span<const std::uint8_t> key,
                                      std::span<const std::uint8_t> row) const {
  bool all = true;
  for (const StoredTest& stored : tests_) {
    std::int64_t value;
    if (!stored.slot) {
      auto decoded = read_integer_key_value(key);
      if (!decoded) return CellVerdict::Undecided;
      value = decoded->value.as_integer();
    } else {
      auto cell = find_cell(row, *stored.slot);
      // A NULL lands here as well, lacking the integer tag. The size check guards the 8-byte load
      // below.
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
