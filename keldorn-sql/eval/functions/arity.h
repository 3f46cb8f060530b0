// The argument-count and precision checks the function families share. Every message
// names the function as the dispatcher received it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// "{name} requires {expected} argument(s), got {got}" unless got == expected.
SqlResult<void> expect_arg_count(std::string_view name, std::size_t got, std::size_t expected);

// "{name} requires at least {minimum} argument(s), got {got}" unless got >= minimum.
SqlResult<void> expect_min_arg_count(std::string_view name, std::size_t got, std::size_t minimum);

// No argument: none. One INTEGER 0..6: that precision. Another INTEGER: "{name}
// precision {n} must be between 0 and 6"; another kind: a type mismatch against
// "INTEGER precision". Two or more arguments: "{name} requires zero or one argument,
// got {count}".
SqlResult<std::optional<std::uint8_t>> optional_precision_arg(std::string_view name,
                                                              std::span<const Value> args);

}  // namespace keldorn::sql
