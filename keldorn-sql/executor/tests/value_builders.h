// One-letter builders of SQL values for the executor's tests, shared by their
// scaffolding headers: I(1), R(2.5), T("a"), N() for NULL.
#pragma once

#include <cstdint>
#include <string_view>

#include "keldorn-sql/types/value.h"

namespace keldorn::sql::test_values {

inline Value I(std::int64_t v) {
  return Value::integer(v);
}
inline Value R(double v) {
  return Value::real(v);
}
inline Value T(std::string_view v) {
  return Value::text(v);
}
inline Value N() {
  return Value::null();
}

}  // namespace keldorn::sql::test_values
