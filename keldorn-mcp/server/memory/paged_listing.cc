/*
 * Keeps a listing's run-time limit check and its published schema on the same range, from 1 to the
 * bound, both ends included.
 */
#include "keldorn-mcp/server/memory/paged_listing.h"

#include <fmt/format.h>

#include "keldorn-mcp/server/tool/schema_pieces.h"

namespace keldorn::mcp {

std::optional<std::string> check_page_limit(std::uint32_t limit, std::uint32_t bound) {
  // With a bound of 50, limits 1 and 50 pass, while 0 and 51 are refused.
  if (limit >= 1 && limit <= bound) return std::nullopt;
  return fmt::format("limit must be between 1 and {}", bound);
}

sql::JsonTree page_limit_schema(std::uint32_t bound, std::string_view description) {
  using namespace schema;
  return object({{"type", text("integer")},
                 {"minimum", integer(1)},
                 {"maximum", integer(bound)},
                 {"description", text(description)}});
}

}  // namespace keldorn::mcp
