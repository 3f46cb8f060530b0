// Listings that page: a page of `limit` rows asks the engine for one row more and uses
// that row only to learn that more follow; the limit is an argument from 1 to a bound of
// each listing, with one refusal text and one schema shape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mcp {

// The rows a page of `limit` asks the engine for.
inline std::uint64_t page_read_size(std::uint32_t limit) {
  return std::uint64_t{limit} + 1;
}

// Drops the row read past the page; true when there was one, so more rows follow.
template <typename Row>
bool end_page(std::vector<Row>& rows, std::uint32_t limit) {
  if (rows.size() <= limit) return false;
  rows.erase(rows.begin() + limit, rows.end());
  return true;
}

// "limit must be between 1 and {bound}" for a limit outside 1..bound.
std::optional<std::string> check_page_limit(std::uint32_t limit, std::uint32_t bound);

// {"type": "integer", "minimum": 1, "maximum": bound, "description": description}
sql::JsonTree page_limit_schema(std::uint32_t bound, std::string_view description);

}  // namespace keldorn::mcp
