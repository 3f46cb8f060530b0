/*
 * Computes value hashes and the equality they must agree with. A value is fed to a ValueHasher as
 * a class number followed by its payload, and each write folds into the hasher's single 64-bit
 * state, so the order of writes matters. Arrays go back through hash_value for each element. A
 * change to what value_eq treats as equal needs a matching change to what is fed here, or equal
 * values could hash apart.
 */
#include "keldorn-sql/types/value_hash.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace keldorn::sql {

namespace {

// Integer and Real share one number because they can be equal to each other. The other kinds have
// their own, so the same bytes held as a Text and as a Blob feed different input.
enum HashClass : std::uint8_t {
  kNull = 0,
  kNumeric = 1,
  kText = 2,
  kBlob = 3,
  kBoolean = 4,
  kTime = 5,
  kDate = 6,
  kTimestamp = 7,
  kInterval = 8,
  kJson = 9,
  kJsonb = 10,
  kTsVector = 11,
  kTsQuery = 12,
  kArray = 13,
  kVector = 14,
};

void hash_sized(ValueHasher& h, HashClass cls, std::span<const std::uint8_t> bytes) {
  h.write_u8(cls);
  // The length goes first so that values fed one after another into one hasher keep their
  // boundaries: "a" then "bc" differs from "ab" then "c".
  h.write_u64(bytes.size());
  h.write_bytes(bytes);
}

void hash_string(ValueHasher& h, HashClass cls, std::span<const std::uint8_t> bytes) {
  h.write_u8(cls);
  h.write_bytes(bytes);
  // 0xFF occurs nowhere in valid UTF-8, so it cannot be taken for content.
  h.write_u8(0xFF);  // delimits the string as a length would
}

}  // namespace

std::uint64_t process_hash_seed() noexcept {
  // A function-local static is initialised once even when several threads arrive together, so
  // every caller gets the same seed.
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return seed;
}

ValueHasher::ValueHasher() noexcept : state_(process_hash_seed()) {}

void ValueHasher::write_bytes(std::span<const std::uint8_t> bytes) noexcept {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  // A run of 29 bytes takes one 16-byte round, one 8-byte word and a 5-byte tail. Feeding the same
  // bytes in differently split calls can give another hash, so equal payloads must be written in
  // equal pieces.
  while (n >= 16) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    state_ = fold_multiply(state_ ^ a ^ kMix1, b ^ kMix2);
    p += 16;
    n -= 16;
  }
  if (n >= 8) {
    std::uint64_t a;
    std::memcpy(&a, p, 8);
    write_u64(a);
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    // The tail has at most 7 bytes. Mixing in its length separates tails that differ only in
    // trailing zero bytes, such as "a" and "a" followed by a zero.
    write_u64(tail ^ (static_cast<std::uint64_t>(n) << 56));
  }
}

// hash_value feeds Integers in the header with the other constant. If the two differed, Integer 1
// and Real 1.0 would hash apart.
static_assert(kNumeric == detail::kNumericHashClass);

void detail::hash_value_of_any_kind(const Value& v, ValueHasher& h) noexcept {
  switch (v.tag()) {
    case ValueTag::Null:
      h.write_u8(kNull);
      return;
    case ValueTag::Integer:
    case ValueTag::Real: {
      double d = v.tag() == ValueTag::Integer ? static_cast<double>(v.as_integer()) : v.as_real();
      if (d == 0.0) d = 0.0;  // -0.0 feeds what +0.0 feeds
      // NaNs of any sign or payload feed one pattern, though value_eq still finds them unequal.
      if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();
      h.write_u8(kNumeric);
      h.write_u64(std::bit_cast<std::uint64_t>(d));
      return;
    }
    case ValueTag::Text:
      hash_string(h, kText, v.bytes());
      return;
    case ValueTag::Json:
      hash_string(h, kJson, v.bytes());
      return;
    case ValueTag::Blob:
      hash_sized(h, kBlob, v.bytes());
      return;
    case ValueTag::Jsonb:
      hash_sized(h, kJsonb, v.bytes());
      return;
    case ValueTag::TsVector:
      hash_sized(h, kTsVector, v.bytes());
      return;
    case ValueTag::TsQuery:
      hash_sized(h, kTsQuery, v.bytes());
      return;
    case ValueTag::Boolean:
      h.write_u8(kBoolean);
      h.write_u8(v.as_boolean() ? 1 : 0);
      return;
    case ValueTag::Time:
      h.write_u8(kTime);
      h.write_u64(static_cast<std::uint64_t>(v.as_time()));
      return;
    case ValueTag::Date:
      h.write_u8(kDate);
      h.write_u64(static_cast<std::uint32_t>(v.as_date()));
      return;
    case ValueTag::Timestamp:
      h.write_u8(kTimestamp);
      h.write_u64(static_cast<std::uint64_t>(v.as_timestamp()));
      return;
    case ValueTag::Interval: {
      auto iv = v.as_interval();
      h.write_u8(kInterval);
      h.write_u64(static_cast<std::uint32_t>(iv.months));
      h.write_u64(static_cast<std::uint32_t>(iv.days));
      h.write_u64(static_cast<std::uint64_t>(iv.micros));
      return;
    }
    case ValueTag::Array: {
      auto elements = v.as_array();
      h.write_u8(kArray);
      h.write_u64(elements.size());
      // Elements are hashed as values, not as raw storage, so [1] and [1.0], which value_eq finds
      // equal, hash alike.
      for (const Value& e : elements) hash_value(e, h);
      return;
    }
    case ValueTag::Vector: {
      auto elements = v.as_vector();
      h.write_u8(kVector);
      h.write_u64(elements.size());
      // The raw float bits are fed, so -0.0 and +0.0 elements count as different here, as they do
      // in value_eq's bitwise comparison of vectors.
      h.write_bytes({reinterpret_cast<const std::uint8_t*>(elements.data()),
                     elements.size() * sizeof(float)});
      return;
    }
  }
}

std::uint64_t hash_of(const Value& v) noexcept {
  ValueHasher h;
  hash_value(v, h);
  return h.finish();
}

bool value_eq(const Value& a, const Value& b) noexcept {
  bool an = a.tag() == ValueTag::Integer || a.tag() == ValueTag::Real;
  bool bn = b.tag() == ValueTag::Integer || b.tag() == ValueTag::Real;
  if (an && bn) {
    // Integer pairs skip the conversion to double: 9007199254740992 and 9007199254740993 are
    // unequal here, although both become the same double and therefore hash alike.
    if (a.tag() == ValueTag::Integer && b.tag() == ValueTag::Integer) {
      return a.as_integer() == b.as_integer();
    }
    double x = a.tag() == ValueTag::Integer ? static_cast<double>(a.as_integer()) : a.as_real();
    double y = b.tag() == ValueTag::Integer ? static_cast<double>(b.as_integer()) : b.as_real();
    return x == y;
  }
  if (a.tag() != b.tag()) return false;
  if (a.tag() == ValueTag::Array) {
    auto x = a.as_array();
    auto y = b.as_array();
    if (x.size() != y.size()) return false;
    // One shared array equals itself even when it holds a NaN, which equals nothing.
    if (x.data() == y.data()) return true;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!value_eq(x[i], y[i])) return false;
    }
    return true;
  }
  // Every remaining kind is equal exactly when its representation is.
  return identical(a, b);
}

}  // namespace keldorn::sql
