/*
 * Keys rows for duplicate detection and counting. A row that already equals its collated key is
 * probed directly; otherwise a key is built first, and both routes must agree for lookups to find
 * earlier inserts.
 */
#include "keldorn-sql/executor/helpers/distinct_set.h"

#include <algorithm>

#include "keldorn-sql/executor/helpers/expression_collations.h"

namespace keldorn::sql {

DistinctSet::DistinctSet(std::vector<std::uint8_t> collations)
    : collations_(std::move(collations)),
      fold_text_(std::any_of(collations_.begin(), collations_.end(),
                             [](std::uint8_t c) { return c == 1 || c == 2; })) {}

bool DistinctSet::keys_itself(std::span<const Value> row) const {
  if (!fold_text_) {
    return std::none_of(row.begin(), row.end(),
                        [](const Value& v) { return contains_interval(v); });
  }
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (!is_own_key(row[i], i < collations_.size() ? collations_[i] : 0)) return false;
  }
  return true;
}

RowKeyTable::Placed DistinctSet::insert_key(std::span<const Value> row) {
  if (keys_itself(row)) return keys_.insert(row, row_key_hash(row));
  for (std::size_t i = 0; i < row.size(); ++i) {
    keys_.add_built_value(collated_key(row[i], i < collations_.size() ? collations_[i] : 0));
  }
  return keys_.place_built();
}

std::optional<std::size_t> DistinctSet::find_key(std::span<const Value> row) const {
  if (keys_itself(row)) return keys_.find(row, row_key_hash(row));
  // Built in a local row, unlike insert_key, which builds inside the table and so cannot be const.
  const Row key = collated_key_row(row, collations_);
  return keys_.find(key, row_key_hash(key));
}

void RowCountMap::add(std::span<const Value> row) {
  const RowKeyTable::Placed placed = keys_.insert_key(row);
  // Indexes are dense, so a new key's index equals the old size of counts_ and the push creates
  // its slot.
  if (placed.inserted) counts_.push_back(0);
  ++counts_[placed.index];
}

bool RowCountMap::take(std::span<const Value> row) {
  const std::optional<std::size_t> index = keys_.find_key(row);
  // A key used up stays held with count 0, and a later add raises it again.
  if (!index || counts_[*index] == 0) return false;
  --counts_[*index];
  return true;
}

}  // namespace keldorn::sql
