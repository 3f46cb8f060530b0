// The one error type of the vector index. Bad caller input is InvalidInput, persisted
// parts that break an invariant are InvalidFormat, sizes beyond the u32 identifier space
// and failed allocations of large working buffers are Overflow. Each carries its text;
// Display prefixes the kind ("invalid input: ...").
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string>

namespace keldorn::lorix_ann {

enum class LorixErrorKind : std::uint8_t {
  InvalidInput = 0,
  InvalidFormat = 1,
  Overflow = 2,
};

class LorixError {
 public:
  LorixError(LorixErrorKind kind, std::string message)
      : kind_(kind), message_(std::move(message)) {}

  static LorixError invalid_input(std::string message) {
    return {LorixErrorKind::InvalidInput, std::move(message)};
  }
  static LorixError invalid_format(std::string message) {
    return {LorixErrorKind::InvalidFormat, std::move(message)};
  }
  static LorixError overflow(std::string message) {
    return {LorixErrorKind::Overflow, std::move(message)};
  }

  LorixErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // "invalid input: {}", "invalid format: {}" or "overflow: {}".
  std::string display() const;
  // The variant name with the message quoted: InvalidInput("..."); the alternate form
  // spreads it over lines with four-space indentation.
  std::string debug(bool alternate = false) const;

  friend bool operator==(const LorixError&, const LorixError&) = default;

 private:
  LorixErrorKind kind_;
  std::string message_;
};

template <typename T>
using LorixResult = std::expected<T, LorixError>;
using LorixStatus = std::expected<void, LorixError>;

// The reason texts of failed allocations, appended to the Overflow messages that name one.
inline constexpr const char* kCapacityOverflowReason =
    "memory allocation failed because the computed capacity exceeded the collection's maximum";
inline constexpr const char* kAllocatorFailedReason =
    "memory allocation failed because the memory allocator returned an error";

}  // namespace keldorn::lorix_ann

template <>
struct fmt::formatter<keldorn::lorix_ann::LorixError> : fmt::formatter<std::string_view> {
  auto format(const keldorn::lorix_ann::LorixError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
