// The truth a condition's value gives wherever a row is kept or a branch taken (WHERE,
// HAVING, FILTER, ON, CASE WHEN, a partial index's predicate): NULL false, a Boolean its
// value, an Integer when not 0, any other kind true.
#pragma once

#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

inline bool condition_truth(const Value& v) noexcept {
  switch (v.tag()) {
    case ValueTag::Null:
      return false;
    case ValueTag::Boolean:
      return v.as_boolean();
    case ValueTag::Integer:
      return v.as_integer() != 0;
    default:
      return true;
  }
}

}  // namespace keldorn::sql
