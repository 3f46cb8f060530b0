#include "keldorn-sql/types/collated_key.h"

#include <cmath>
#include <vector>

#include "keldorn-sql/types/collation.h"
#include "keldorn-sql/types/value_order.h"

namespace keldorn::sql {
namespace {

bool is_nan(const Value& v) noexcept {
  return v.tag() == ValueTag::Real && std::isnan(v.as_real());
}

}  // namespace

bool contains_interval(const Value& v) noexcept {
  if (v.tag() == ValueTag::Interval) return true;
  if (v.tag() != ValueTag::Array) return false;
  for (const Value& element : v.as_array()) {
    if (contains_interval(element)) return true;
  }
  return false;
}

namespace {

// An array holding an interval at any depth, with every interval element justified to
// its length and every other element as it is: text elements are not folded.
Value normalize_value_deep(const Value& v) {
  if (v.tag() == ValueTag::Interval) return normalize_key_value(v, Collation::IntervalLength);
  if (v.tag() != ValueTag::Array) return v;
  std::vector<Value> elements;
  elements.reserve(v.as_array().size());
  for (const Value& element : v.as_array()) elements.push_back(normalize_value_deep(element));
  return Value::array(std::move(elements));
}

}  // namespace

Value collated_key(const Value& v, std::uint8_t collation) {
  if (v.tag() == ValueTag::Interval || (v.tag() == ValueTag::Array && contains_interval(v))) {
    return normalize_value_deep(v);
  }
  return normalize_key_value(v, static_cast<Collation>(collation));
}

void hash_key_value(const Value& v, std::uint8_t collation, ValueHasher& hasher) {
  if (is_own_key(v, collation)) {
    hash_value(v, hasher);
  } else {
    hash_value(collated_key(v, collation), hasher);
  }
}

bool detail::keys_of_any_kind_equal(const Value& a, const Value& b) noexcept {
  if (a.tag() == ValueTag::Array && b.tag() == ValueTag::Array) {
    auto x = a.as_array();
    auto y = b.as_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!keys_equal(x[i], y[i])) return false;
    }
    return true;
  }
  const bool an = a.tag() == ValueTag::Integer || a.tag() == ValueTag::Real;
  const bool bn = b.tag() == ValueTag::Integer || b.tag() == ValueTag::Real;
  // Exactly, so a large Integer and the nearest Real stay apart; NaN last, one key.
  if (an && bn) return compare_values_total(a, b) == 0;
  return value_eq(a, b);
}

bool matches_nothing(const Value& v) noexcept {
  return v.is_null() || is_nan(v);
}

}  // namespace keldorn::sql
