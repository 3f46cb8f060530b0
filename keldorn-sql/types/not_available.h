// The error of a step whose owning subsystem the engine does not have: the
// construct that needs it, then the subsystem's name. Never a silent success.
#pragma once

#include <fmt/format.h>

#include <string_view>

#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// The owners named by the refusals of statements and steps the engine does not run.
inline constexpr std::string_view kDdlSubsystem = "DDL, indexes, views and triggers";
inline constexpr std::string_view kRowWritesSubsystem = "row writes and mutation";
inline constexpr std::string_view kSelectSubsystem = "query planning and SELECT pipeline";
inline constexpr std::string_view kDmlSubsystem = "INSERT, UPDATE and DELETE";
inline constexpr std::string_view kCteSubsystem =
    "joins, grouping, windows and common table expressions";

inline SqlError not_available_yet(std::string_view construct, std::string_view owner) {
  return SqlError::unsupported(fmt::format("{} is not available yet: needs {}", construct, owner));
}

}  // namespace keldorn::sql
