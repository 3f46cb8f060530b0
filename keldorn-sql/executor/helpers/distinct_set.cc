#include "keldorn-sql/executor/helpers/distinct_set.h"

#include <algorithm>

#include "keldorn-sql/executor/helpers/expression_collations.h"
#include "keldorn-sql/types/value_hash.h"

namespace keldorn::sql {

DistinctSet::DistinctSet(std::vector<std::uint8_t> collations)
    : collations_(std::move(collations)),
      fold_text_(std::any_of(collations_.begin(), collations_.end(),
                             [](std::uint8_t c) { return c == 1 || c == 2; })) {}

std::size_t DistinctSet::KeyHash::operator()(std::span<const Value> row) const noexcept {
  ValueHasher hasher;
  hasher.write_u64(row.size());
  for (const Value& v : row) hash_value(v, hasher);
  return static_cast<std::size_t>(hasher.finish());
}

bool DistinctSet::KeyEqual::operator()(std::span<const Value> a,
                                       std::span<const Value> b) const noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!value_eq(a[i], b[i])) return false;
  }
  return true;
}

bool DistinctSet::insert_distinct_row(std::span<const Value> row) {
  bool plain = !fold_text_ && std::none_of(row.begin(), row.end(),
                                           [](const Value& v) { return contains_interval(v); });
  if (plain) {
    if (rows_.find(row) != rows_.end()) return false;
    rows_.emplace(row.begin(), row.end());
    return true;
  }
  return rows_.insert(collated_key_row(row, collations_)).second;
}

bool DistinctSet::contains(std::span<const Value> row) const {
  bool plain = !fold_text_ && std::none_of(row.begin(), row.end(),
                                           [](const Value& v) { return contains_interval(v); });
  if (plain) return rows_.find(row) != rows_.end();
  return rows_.find(collated_key_row(row, collations_)) != rows_.end();
}

void RowCountMap::add(std::span<const Value> row) {
  ++counts_[collated_key_row(row, collations_)];
}

bool RowCountMap::take(std::span<const Value> row) {
  auto found = counts_.find(collated_key_row(row, collations_));
  if (found == counts_.end() || found->second == 0) return false;
  --found->second;
  return true;
}

}  // namespace keldorn::sql
