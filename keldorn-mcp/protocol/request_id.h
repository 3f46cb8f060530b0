// The key under which the server tracks a request: its kind and its text. A number id
// is keyed by a normalised decimal text, so 1, 1.0 and 1e0 are one request while the
// string "1" is another.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keldorn::mcp {

enum class IdKind { None, String, Number };

struct RequestId {
  IdKind kind = IdKind::None;
  std::string text;

  bool operator==(const RequestId&) const = default;
};

// The key text of a number id given as its decimal text exactly as received, or nothing
// when the number cannot be an id: integers (signed or unsigned 64-bit) keep their text,
// "-0" included; other numbers must be integral and within 2^53 - 1 and are written as a
// plain integer.
std::optional<std::string> normalize_number_id(std::string_view decimal_text);

}  // namespace keldorn::mcp
