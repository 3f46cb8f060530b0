// The tagged SQL value. Scalars live inline; texts, JSON texts and byte strings of at
// most 24 bytes are held inline too, longer ones and the Jsonb, TsVector, TsQuery,
// Array and Vector payloads in immutable reference-counted buffers, so copying a
// value never copies a large payload and reading one never allocates. Values are
// immutable once built; every accessor requires the matching tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "keldorn-sql/types/data_type.h"
#include "keldorn-sql/types/interval.h"

namespace keldorn::sql {

namespace detail {
struct SharedHeader;
}  // namespace detail

class Value {
 public:
  // Longest byte payload held without a heap buffer.
  static constexpr std::size_t kInlineCapacity = 24;

  Value() noexcept : u_{}, tag_(ValueTag::Null), shared_(false), small_size_(0) {}

  static Value null() { return Value(); }
  static Value integer(std::int64_t v);
  static Value real(double v);
  static Value boolean(bool v);
  static Value time(std::int64_t micros_since_midnight);
  static Value date(std::int32_t days_since_epoch);
  static Value timestamp(std::int64_t micros_since_epoch);
  static Value interval(Interval v);
  // The text must be UTF-8; it is not checked here.
  static Value text(std::string_view utf8);
  static Value json(std::string_view utf8);
  static Value blob(std::span<const std::uint8_t> bytes);
  static Value jsonb(std::span<const std::uint8_t> bytes);
  static Value ts_vector(std::span<const std::uint8_t> bytes);
  static Value ts_query(std::span<const std::uint8_t> bytes);
  static Value array(std::vector<Value> elements);
  static Value vector(std::span<const float> elements);

  Value(const Value& other) noexcept;
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (shared_) release();
  }

  ValueTag tag() const noexcept { return tag_; }
  bool is_null() const noexcept { return tag_ == ValueTag::Null; }
  // Text, Json, Blob, Jsonb, TsVector and TsQuery: the payload is a byte string.
  bool has_bytes() const noexcept;

  std::int64_t as_integer() const noexcept { return u_.i64; }
  double as_real() const noexcept { return u_.f64; }
  bool as_boolean() const noexcept { return u_.boolean; }
  std::int64_t as_time() const noexcept { return u_.i64; }
  std::int32_t as_date() const noexcept { return u_.i32; }
  std::int64_t as_timestamp() const noexcept { return u_.i64; }
  Interval as_interval() const noexcept { return u_.interval; }
  // For the byte-string kinds (see has_bytes).
  std::span<const std::uint8_t> bytes() const noexcept;
  // Text and Json.
  std::string_view as_text() const noexcept;
  std::span<const Value> as_array() const noexcept;
  std::span<const float> as_vector() const noexcept;

 private:
  struct SharedRef {
    detail::SharedHeader* owner;
    const void* data;
    std::size_t size;
  };
  union Payload {
    std::int64_t i64;
    double f64;
    bool boolean;
    std::int32_t i32;
    Interval interval;
    std::uint8_t small[kInlineCapacity];
    SharedRef shared;
  };

  static Value make_bytes(ValueTag tag, const void* data, std::size_t size);
  void release() noexcept;
  void retain() const noexcept;

  Payload u_;
  ValueTag tag_;
  // Set when u_.shared holds a reference that copies retain and destruction drops.
  bool shared_;
  std::uint8_t small_size_;
};

static_assert(sizeof(Value) == 32);

// Same tag and same payload, reals and vector elements compared by bit pattern.
// This is identity of representation, not SQL equality (see value_eq).
bool identical(const Value& a, const Value& b) noexcept;

// The declared type matching the value's kind; a vector's length becomes `dim`
// (saturated at 65535).
DataType value_data_type(const Value& v) noexcept;

}  // namespace keldorn::sql
