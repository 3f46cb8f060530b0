#include "keldorn-mcp/protocol/request_id.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>

#include "keldorn-base/ascii.h"

namespace keldorn::mcp {

namespace {

constexpr double kMaxSafeInteger = 9007199254740991.0;

template <typename Int>
bool parses_whole_as(std::string_view text) {
  Int value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

bool is_plain_integer_text(std::string_view text) {
  std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  return base::is_ascii_digits(digits);
}

}  // namespace

std::optional<std::string> normalize_number_id(std::string_view text) {
  if (is_plain_integer_text(text)) {
    // from_chars accepts "-0" for a signed type and refuses overflow, as an id needs.
    if (parses_whole_as<std::int64_t>(text) || parses_whole_as<std::uint64_t>(text)) {
      return std::string(text);
    }
  }
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars reports underflow as out of range too; such a tiny value is a fraction.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
  if (std::fabs(value) > kMaxSafeInteger) return std::nullopt;
  if (value == 0) return std::string("0");
  return fmt::format("{}", static_cast<std::int64_t>(value));
}

}  // namespace keldorn::mcp
