/*
 * Tests an id list against its rules one after another, stopping at the first broken one, and
 * builds the error values that say whether the arguments or the server are to blame.
 */
#include "keldorn-mcp/server/tool/tool_checks.h"

#include <fmt/format.h>

#include <unordered_set>


namespace keldorn::mcp {

std::expected<void, ToolError> validate_atom_ids(std::span<const std::int64_t> ids,
                                                 std::size_t limit, std::string_view duplicates) {
  if (ids.empty()) return std::unexpected(invalid_arguments("ids must not be empty"));
  if (ids.size() > limit) {
    return std::unexpected(
        invalid_arguments(fmt::format("ids must contain at most {} entries", limit)));
  }
  for (std::int64_t id : ids) {
    if (id < 1) return std::unexpected(invalid_arguments("atom ids must be positive integers"));
  }
  // By now the size is within limit, which also bounds this set. With [3, 3] it holds one id
  // against two in the span, so the list is refused.
  std::unordered_set<std::int64_t> distinct(ids.begin(), ids.end());
  if (distinct.size() != ids.size()) {
    return std::unexpected(invalid_arguments(std::string(duplicates)));
  }
  return {};
}

ToolError no_engine() {
  return ToolError{ToolError::Kind::Internal, "no memory engine is open"};
}

ToolError invalid_arguments(std::string message) {
  return ToolError{ToolError::Kind::InvalidArguments, std::move(message)};
}

}  // namespace keldorn::mcp
