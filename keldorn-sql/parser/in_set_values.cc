#include "keldorn-sql/parser/in_set_values.h"

#include "keldorn-sql/types/value_hash.h"

namespace keldorn::sql {

InSetValues::InSetValues(std::vector<Value> candidates) {
  for (Value& v : candidates) insert(std::move(v));
}

std::size_t InSetValues::find_slot(const Value& v, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t at = slots_[i];
    if (at == kEmpty) return i;
    if (hashes_[at] == hash && value_eq(values_[at], v)) return i;
  }
}

void InSetValues::grow() {
  // Kept at most half full, so a probe sequence always meets an empty slot.
  std::size_t capacity = slots_.empty() ? 8 : slots_.size() * 2;
  slots_.assign(capacity, kEmpty);
  const std::size_t mask = capacity - 1;
  for (std::uint32_t at = 0; at < values_.size(); ++at) {
    std::size_t i = hashes_[at] & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = at;
  }
}

bool InSetValues::insert(Value v) {
  if (v.is_null()) return false;
  if ((values_.size() + 1) * 2 > slots_.size()) grow();
  const std::uint64_t hash = hash_of(v);
  const std::size_t slot = find_slot(v, hash);
  if (slots_[slot] != kEmpty) return false;
  slots_[slot] = static_cast<std::uint32_t>(values_.size());
  values_.push_back(std::move(v));
  hashes_.push_back(hash);
  return true;
}

bool InSetValues::contains(const Value& v) const {
  if (values_.empty() || v.is_null()) return false;
  return slots_[find_slot(v, hash_of(v))] != kEmpty;
}

bool InSetValues::operator==(const InSetValues& other) const {
  if (values_.size() != other.values_.size()) return false;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (!identical(values_[i], other.values_[i])) return false;
  }
  return true;
}

}  // namespace keldorn::sql
