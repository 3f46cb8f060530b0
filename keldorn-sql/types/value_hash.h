// SQL equality for hashing (value_eq) and the value hash that agrees with it: values
// that value_eq finds equal hash alike (Integer 1 and Real 1.0, -0.0 and +0.0). A NaN
// equals nothing, itself included, although equal NaN patterns hash alike. Hashes
// never leave the process; the seed is drawn once per process.
#pragma once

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

  void write_u64(std::uint64_t v) noexcept;
  void write_u8(std::uint8_t v) noexcept { write_u64(v); }
  // The bytes alone; callers add a length or a terminator to delimit them.
  void write_bytes(std::span<const std::uint8_t> bytes) noexcept;
  std::uint64_t finish() const noexcept;

 private:
  std::uint64_t state_;
};

// The per-process seed of default-constructed hashers.
std::uint64_t process_hash_seed() noexcept;

// Feeds the value's class number and payload into the hasher.
void hash_value(const Value& v, ValueHasher& hasher) noexcept;

// Shorthand: a fresh hasher, the value, the result.
std::uint64_t hash_of(const Value& v) noexcept;

// Null = Null; Integer and Real numerically (IEEE, so NaN equals nothing); byte kinds
// by their bytes; Interval field by field; Array element-wise; Vector bit-identical.
// Different classes are never equal.
bool value_eq(const Value& a, const Value& b) noexcept;

}  // namespace keldorn::sql
