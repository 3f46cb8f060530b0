// Reading a tool's arguments object into its record, with the message family every tool
// shares: "missing field `x`", "unknown field `x`, expected ...", "invalid type: {found},
// expected {what}", "invalid length n, expected ...", "expected an integer". Messages
// carry no position: the arguments are an already parsed tree. A found value is
// described plainly ("number") or typed ("integer `5`", "floating point `0.5`"); both
// come from one describer, each where the tool's contract uses it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mcp {

using sql::JsonTree;

enum class ValueDescription { Plain, Typed };

template <typename T>
using ArgumentResult = std::expected<T, std::string>;

inline constexpr std::int64_t kMaxSafeInteger = 9007199254740991;

// A string literal with \" \\ \t \r \n \0 and \u{hex} for other control characters.
std::string quoted_literal(std::string_view text);

std::string describe_value(const JsonTree& value, ValueDescription mode);
std::string invalid_type(const JsonTree& value, std::string_view expected,
                         ValueDescription mode = ValueDescription::Plain);
std::string missing_field(std::string_view name);
// "unknown field `x`, expected `a`", "... `a` or `b`", "... one of `a`, `b`, `c`", or
// "... there are no fields".
std::string unknown_field(std::string_view name, std::span<const std::string_view> fields);

// Walks the members of `object` in key order: a name outside `fields` fails with the
// unknown-field message, a known one is handed to `read` with its index in `fields`.
ArgumentResult<void> read_members(
    const JsonTree& object, std::span<const std::string_view> fields,
    const std::function<ArgumentResult<void>(std::size_t, const JsonTree&)>& read);

// The safe-integer rule: an integer text within ±9007199254740991, or another number
// text whose nearest double is integral and within that range; "expected an integer"
// otherwise, and the invalid-type message expecting "a JSON number" for a non-number.
ArgumentResult<std::int64_t> read_safe_integer(const JsonTree& value);
// The safe-integer rule for a number, or nothing for null; every refused number fails
// with "expected an integer or null".
ArgumentResult<std::optional<std::int64_t>> read_nullable_safe_integer(const JsonTree& value);
// A safe integer that then fits 0..4294967295 ("integer is out of u32 range").
ArgumentResult<std::uint32_t> read_u32(const JsonTree& value);
// An array of safe integers: every element's type first, then each value in order.
ArgumentResult<std::vector<std::int64_t>> read_safe_integer_list(const JsonTree& value);

ArgumentResult<std::string> read_string(const JsonTree& value,
                                        ValueDescription mode = ValueDescription::Plain);
// A string, or nothing for null.
ArgumentResult<std::optional<std::string>> read_nullable_string(const JsonTree& value);
ArgumentResult<bool> read_bool(const JsonTree& value,
                               ValueDescription mode = ValueDescription::Plain);
// Any JSON number as a 32-bit float (expected "f32" otherwise).
ArgumentResult<float> read_f32(const JsonTree& value,
                               ValueDescription mode = ValueDescription::Plain);
// An array of strings (expected "a sequence", then "a string" per element).
ArgumentResult<std::vector<std::string>> read_string_list(const JsonTree& value);

}  // namespace keldorn::mcp
