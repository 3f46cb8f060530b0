// The one error type of the vector index. Bad caller input is InvalidInput, persisted
// parts that break an invariant are InvalidFormat, sizes beyond the u32 identifier space
// and failed allocations of large working buffers are Overflow. Each carries its text;
// Display prefixes the kind ("invalid input: ...").
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <new>
#include <optional>
#include <stdexcept>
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

// The reason text of a failed allocation: a capacity past the collection's maximum
// (std::length_error) or a refusing allocator (anything else).
inline const char* allocation_reason(const std::exception& e) {
  return dynamic_cast<const std::length_error*>(&e) != nullptr ? kCapacityOverflowReason
                                                               : kAllocatorFailedReason;
}

// Reserves room for `n` elements of `v`; on failure, the reason text, and no exception
// leaves: a build never ends the process on a working buffer it cannot have.
template <typename Vector>
std::optional<const char*> reserve_or_reason(Vector& v, std::size_t n) noexcept {
  try {
    v.reserve(n);
    return std::nullopt;
  } catch (const std::exception& e) {
    return allocation_reason(e);
  }
}

}  // namespace keldorn::lorix_ann

template <>
struct fmt::formatter<keldorn::lorix_ann::LorixError> : fmt::formatter<std::string_view> {
  auto format(const keldorn::lorix_ann::LorixError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
