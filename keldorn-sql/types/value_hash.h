// SQL equality for hashing (value_eq) and the value hash that agrees with it: values
// that value_eq finds equal hash alike (Integer 1 and Real 1.0, -0.0 and +0.0). A NaN
// equals nothing, itself included, although equal NaN patterns hash alike. Hashes
// never leave the process; the seed is drawn once per process.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// A fast streaming 64-bit hasher (multiply-fold mixing); not cryptographic.
class ValueHasher {
 public:
  ValueHasher() noexcept;
  explicit ValueHasher(std::uint64_t seed) noexcept : state_(seed) {}

  void write_u64(std::uint64_t v) noexcept { state_ = fold_multiply(state_ ^ v, kMix1); }
  void write_u8(std::uint8_t v) noexcept { write_u64(v); }
  // The bytes alone; callers add a length or a terminator to delimit them.
  void write_bytes(std::span<const std::uint8_t> bytes) noexcept;
  std::uint64_t finish() const noexcept { return fold_multiply(state_, kMix2); }

 private:
  static constexpr std::uint64_t kMix1 = 0xa0761d6478bd642full;
  static constexpr std::uint64_t kMix2 = 0xe7037ed1a0b428dbull;

  static std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) noexcept {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
  }

  std::uint64_t state_;
};

// The per-process seed of default-constructed hashers.
std::uint64_t process_hash_seed() noexcept;

namespace detail {
// The class number a number's bits follow.
inline constexpr std::uint8_t kNumericHashClass = 1;
void hash_value_of_any_kind(const Value& v, ValueHasher& hasher) noexcept;
}  // namespace detail

// Feeds the value's class number and payload into the hasher. An Integer, the most
// common key, is fed in line, as the double it equals (no Integer is -0.0 or NaN).
inline void hash_value(const Value& v, ValueHasher& hasher) noexcept {
  if (v.tag() == ValueTag::Integer) {
    hasher.write_u8(detail::kNumericHashClass);
    hasher.write_u64(std::bit_cast<std::uint64_t>(static_cast<double>(v.as_integer())));
    return;
  }
  detail::hash_value_of_any_kind(v, hasher);
}

// Shorthand: a fresh hasher, the value, the result.
std::uint64_t hash_of(const Value& v) noexcept;

// Null = Null; Integer and Real numerically (IEEE, so NaN equals nothing); byte kinds
// by their bytes; Interval field by field; Array element-wise; Vector bit-identical.
// Different classes are never equal.
bool value_eq(const Value& a, const Value& b) noexcept;

}  // namespace keldorn::sql
