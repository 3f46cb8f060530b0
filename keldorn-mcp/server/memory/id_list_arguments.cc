/*
 * Reads an object with the single field "ids" into a vector of integers, passing on the first
 * error met.
 */
#include "keldorn-mcp/server/memory/id_list_arguments.h"

#include <array>

namespace keldorn::mcp {

ArgumentResult<std::vector<std::int64_t>> read_id_list_arguments(const JsonTree& arguments) {
  static constexpr std::array<std::string_view, 1> kFields = {"ids"};
  // Optional, so that a missing field differs from an empty list: {} fails with the missing-field
  // message, while {"ids": []} gives an empty vector.
  std::optional<std::vector<std::int64_t>> ids;
  auto read = read_members(arguments, kFields,
                           [&](std::size_t, const JsonTree& value) -> ArgumentResult<void> {
                             auto list = read_safe_integer_list(value);
                             if (!list) return std::unexpected(std::move(list.error()));
                             ids = std::move(*list);
                             return {};
                           });
  if (!read) return std::unexpected(std::move(read.error()));
  if (!ids) return std::unexpected(missing_field("ids"));
  return std::move(*ids);
}

}  // namespace keldorn::mcp
