// The refusal of a step whose owning subsystem the engine does not have: the construct
// that needs it, then the owner's name from the table below; never a silent success.
// Every "is not available yet" text of the engine is built here, so an owner is always
// spelled the same way.
#pragma once

#include <fmt/format.h>

#include <string_view>

#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// The owners a refusal names, each spelled as the subsystem names itself.
inline constexpr std::string_view kEvaluatorSubsystem =
    "Expression evaluation and built-in functions";
inline constexpr std::string_view kDdlSubsystem = "DDL, indexes, views and triggers";
inline constexpr std::string_view kRowWritesSubsystem = "Row writes and mutation";
inline constexpr std::string_view kSelectSubsystem = "Query planning and SELECT pipeline";
inline constexpr std::string_view kDmlSubsystem = "INSERT, UPDATE and DELETE";
inline constexpr std::string_view kSubquerySubsystem = "Correlated subqueries";
inline constexpr std::string_view kDateTimeJsonSubsystem = "Date/time and JSON values";
inline constexpr std::string_view kFullTextSubsystem = "Full-text search";
inline constexpr std::string_view kSystemTablesSubsystem = "Connection, catalog and system tables";

inline SqlError not_available_yet(std::string_view construct, std::string_view owner) {
  return SqlError::unsupported(fmt::format("{} is not available yet: needs {}", construct, owner));
}

}  // namespace keldorn::sql
