/*
 * Keeps IN members in a key table that decides duplicates itself, so each insert stages a value
 * and then places it.
 */
#include "keldorn-sql/parser/in_set_values.h"

namespace keldorn::sql {

InSetValues::InSetValues(std::vector<Value> candidates) {
  for (Value& v : candidates) insert(std::move(v));
}

bool InSetValues::insert(Value v) {
  if (v.is_null()) return false;
  // Built in place, so the member is moved in rather than copied.
  members_.add_built_value(std::move(v));
  return members_.place_built().inserted;
}

bool InSetValues::contains(const Value& v) const {
  // A NULL probe gives false, not SQL's unknown, so a caller that needs three-valued logic must
  // test for NULL itself.
  if (empty() || v.is_null()) return false;
  return members_.find_single(v, single_value_key_hash(v)).has_value();
}

bool InSetValues::operator==(const InSetValues& other) const {
  const std::span<const Value> mine = values(), theirs = other.values();
  if (mine.size() != theirs.size()) return false;
  for (std::size_t i = 0; i < mine.size(); ++i) {
    if (!identical(mine[i], theirs[i])) return false;
  }
  return true;
}

}  // namespace keldorn::sql
