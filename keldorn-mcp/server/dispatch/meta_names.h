// The name rules of request metadata that are plain text checks: log level names and
// the identifiers of client extensions ("reverse.domain/name").
#pragma once

#include <string_view>

namespace keldorn::mcp {

bool log_level_valid(std::string_view name);
bool extension_identifier_valid(std::string_view identifier);

}  // namespace keldorn::mcp
