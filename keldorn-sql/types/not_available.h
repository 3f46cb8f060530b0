// The error of a step whose owning subsystem the engine does not have: the
// construct that needs it, then the subsystem's name. Never a silent success.
#pragma once

#include <fmt/format.h>

#include <string_view>

#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

inline SqlError not_available_yet(std::string_view construct, std::string_view owner) {
  return SqlError::unsupported(fmt::format("{} is not available yet: needs {}", construct, owner));
}

}  // namespace keldorn::sql
