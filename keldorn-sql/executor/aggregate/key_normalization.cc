/*
 * Maps a value to the key that stands for all values equal to it, recursing through arrays to
 * reach nested intervals.
 */
#include "keldorn-sql/executor/aggregate/key_normalization.h"

#include <vector>

#include "keldorn-sql/types/collation.h"

namespace keldorn::sql {

bool contains_interval(const Value& v) {
  if (v.tag() == ValueTag::Interval) return true;
  if (v.tag() != ValueTag::Array) return false;
  for (const Value& element : v.as_array()) {
    if (contains_interval(element)) return true;
  }
  return false;
}

Value normalize_value_deep(const Value& v, std::uint8_t collation) {
  switch (v.tag()) {
    case ValueTag::Text:
      // The cast is made just for the two bytes that fold Text; other bytes leave it unchanged.
      if (collation == 1 || collation == 2) {
        return normalize_key_value(v, static_cast<Collation>(collation));
      }
      return v;
    case ValueTag::Interval:
      return normalize_key_value(v, Collation::IntervalLength);
    case ValueTag::Array: {
      // An array without intervals is its own key, so it is not rebuilt.
      if (!contains_interval(v)) return v;
      std::vector<Value> elements;
      elements.reserve(v.as_array().size());
      for (const Value& element : v.as_array()) {
        // Elements get collation 0, so Text inside an array is not folded: under collation 1, an
        // array of 'Ab' and an interval keeps 'Ab'.
        elements.push_back(normalize_value_deep(element, 0));
      }
      return Value::array(std::move(elements));
    }
    default:
      return v;
  }
}

}  // namespace keldorn::sql
