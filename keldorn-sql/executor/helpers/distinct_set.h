// The rows already seen by one de-duplicating step (DISTINCT, set operations without
// ALL, recursive UNION): each row's collated key, text folded under each column's
// NOCASE or RTRIM and intervals keyed by their length, every NaN one key. The
// set owns its key rows and never hands rows back; the caller keeps or drops its own.
// Each key has an index, dense from 0 in the order keys were first seen, for data a
// caller keeps beside it. RowCountMap counts rows under the same keys (INTERSECT ALL
// and EXCEPT ALL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/row_key_table.h"

namespace keldorn::sql {

class DistinctSet {
 public:
  // One collation byte per column of the rows (a column past the list uses 0).
  explicit DistinctSet(std::vector<std::uint8_t> collations);

  // True when the row's key was new (it is then added), false when it was seen. Rows
  // without folded text or intervals are probed as they are, without building a key.
  bool insert_distinct_row(std::span<const Value> row) { return insert_key(row).inserted; }

  // Whether an equal key is held; the probe is neither stored nor changed.
  bool contains(std::span<const Value> row) const { return find_key(row).has_value(); }

  // The index of the row's key, added first when it was new.
  RowKeyTable::Placed insert_key(std::span<const Value> row);
  // The index of the row's key, or none when it is not held.
  std::optional<std::size_t> find_key(std::span<const Value> row) const;

  std::size_t size() const { return keys_.size(); }

 private:
  // The row is its own key under every column's collation.
  bool keys_itself(std::span<const Value> row) const;

  std::vector<std::uint8_t> collations_;
  bool fold_text_ = false;
  RowKeyTable keys_;
};

class RowCountMap {
 public:
  explicit RowCountMap(std::vector<std::uint8_t> collations) : keys_(std::move(collations)) {}

  void add(std::span<const Value> row);
  // Takes one occurrence of the row's key; false when none is left.
  bool take(std::span<const Value> row);

 private:
  DistinctSet keys_;
  std::vector<std::uint64_t> counts_;  // by key index
};

}  // namespace keldorn::sql
