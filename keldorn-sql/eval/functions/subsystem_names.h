// The names of the subsystems whose operations some functions wait for; a call that
// reaches such an operation fails with "{function} is not available yet: needs {name}".
#pragma once

#include <string_view>

namespace keldorn::sql {

inline constexpr std::string_view kDateTimeJsonValues = "date/time and JSON values";
inline constexpr std::string_view kJsonPathLanguage = "SQL/JSON path language";
inline constexpr std::string_view kFullTextSearch = "full-text search";

}  // namespace keldorn::sql
