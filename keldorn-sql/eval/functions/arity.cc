/*
 * Checks argument counts and an optional precision argument, and returns each refusal as an error
 * value for the caller to pass on.
 */
#include "keldorn-sql/eval/functions/arity.h"

#include <fmt/format.h>

#include "keldorn-sql/eval/functions/type_errors.h"

namespace keldorn::sql {

SqlResult<void> expect_arg_count(std::string_view name, std::size_t got, std::size_t expected) {
  if (got == expected) return {};
  return std::unexpected(SqlError::invalid_value(
      fmt::format("{} requires {} argument(s), got {}", name, expected, got)));
}

SqlResult<void> expect_min_arg_count(std::string_view name, std::size_t got, std::size_t minimum) {
  if (got >= minimum) return {};
  return std::unexpected(SqlError::invalid_value(
      fmt::format("{} requires at least {} argument(s), got {}", name, minimum, got)));
}

SqlResult<std::optional<std::uint8_t>> optional_precision_arg(std::string_view name,
                                                              std::span<const Value> args) {
  // An empty list is a success that holds an empty optional, so callers test first for an error
  // and then for a precision.
  if (args.empty()) return std::nullopt;
  if (args.size() > 1) {
    return std::unexpected(SqlError::invalid_value(
        fmt::format("{} requires zero or one argument, got {}", name, args.size())));
  }
  const Value& p = args[0];
  if (p.tag() != ValueTag::Integer) {
    return type_mismatch("INTEGER precision", p);
  }
  // Read unsigned, so every negative number lands above 6 too.
  if (static_cast<std::uint64_t>(p.as_integer()) < 7) {
    // Only 0 to 6 get here, so narrowing to eight bits loses nothing; -1 reads as 2^64 - 1 and
    // falls through to the refusal below.
    return static_cast<std::uint8_t>(p.as_integer());
  }
  return std::unexpected(SqlError::invalid_value(
      fmt::format("{} precision {} must be between 0 and 6", name, p.as_integer())));
}

}  // namespace keldorn::sql
