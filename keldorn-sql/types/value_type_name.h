// The upper-case type name of a value for messages ("INTEGER", "VECTOR(3)").
#pragma once

#include <string>

#include "keldorn-sql/types/data_type.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

inline std::string value_type_name(const Value& v) {
  return fmt_data_type(value_data_type(v));
}

}  // namespace keldorn::sql
