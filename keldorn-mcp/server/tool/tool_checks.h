// Checks and refusals the tools share: the id-list check, invalid arguments and the
// call that reached a server without a memory engine. Blank texts are told by the
// tree's one white-space table (sql::parser::is_blank).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "keldorn-mcp/server/tool/tool.h"

namespace keldorn::mcp {

inline constexpr std::size_t kIdListLimit = 1000;

// In order: "ids must not be empty"; "ids must contain at most {limit} entries"; "atom ids
// must be positive integers" (list order); `duplicates` for an id given twice.
std::expected<void, ToolError> validate_atom_ids(
    std::span<const std::int64_t> ids, std::size_t limit = kIdListLimit,
    std::string_view duplicates = "atom ids must not contain duplicates");

ToolError invalid_arguments(std::string message);

// A call that reached a server without a memory engine: internal, never the agent's.
ToolError no_engine();

}  // namespace keldorn::mcp
