// The constant members of an IN set, distinct under SQL equality (value_eq), kept in
// the order they were first offered as one-value keys of the engine's key table, so a
// membership test is one probe whatever the set's size and IN hashes and compares
// values as every other keyed set does. NULL is never a member; NaN equals nothing,
// so each NaN offered is kept and none is ever found.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/types/row_key_table.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

class InSetValues {
 public:
  InSetValues() = default;
  // Offers each candidate in order, as insert does.
  explicit InSetValues(std::vector<Value> candidates);

  // False, and nothing kept, for NULL and for a value equal to a member.
  bool insert(Value v);
  bool contains(const Value& v) const;

  // One member a held key, so the held values are the members in order.
  std::span<const Value> values() const { return members_.values(); }
  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.size() == 0; }

  // The same members in the same order, by representation.
  bool operator==(const InSetValues& other) const;

 private:
  RowKeyTable members_{KeyEquality::Sql};
};

}  // namespace keldorn::sql
