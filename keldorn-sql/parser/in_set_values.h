// The constant members of an IN set, distinct under SQL equality (value_eq), kept in
// the order they were first offered, with a hash index over them so that a membership
// test is one probe whatever the set's size. NULL is never a member; NaN equals
// nothing, so each NaN offered is kept and none is ever found.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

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

  std::span<const Value> values() const { return values_; }
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }

  // The same members in the same order, by representation.
  bool operator==(const InSetValues& other) const;

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

  // The slot holding a member equal to `v`, or the empty slot where it would go.
  std::size_t find_slot(const Value& v, std::uint64_t hash) const;
  void grow();

  std::vector<Value> values_;
  std::vector<std::uint64_t> hashes_;  // parallel to values_
  std::vector<std::uint32_t> slots_;   // open addressing over indexes into values_
};

}  // namespace keldorn::sql
