// The tagged SQL value. Scalars live inline; texts, JSON texts and byte strings of at
// most 24 bytes are held inline too, longer ones and the Jsonb, TsVector, TsQuery,
// Array and Vector payloads in immutable reference-counted buffers, so copying a
// value never copies a large payload and reading one never allocates. Values are
// immutable once built; every accessor requires the matching tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

class SharedBytes;

class Value {
 public:
  // Longest byte payload held without a heap buffer.
  static constexpr std::size_t kInlineCapacity = 24;

  Value() noexcept : u_{}, tag_(ValueTag::Null), shared_(false), small_size_(0) {}

  static Value null() { return Value(); }
  // The scalar factories and the copy and move of unshared values are inline: scans
  // and joins build and move millions of them.
  static Value integer(std::int64_t v) noexcept { return scalar(ValueTag::Integer, v); }
  static Value real(double v) noexcept {
    Value out;
    out.tag_ = ValueTag::Real;
    out.u_.f64 = v;
    return out;
  }
  static Value boolean(bool v) noexcept {
    Value out;
    out.tag_ = ValueTag::Boolean;
    out.u_.boolean = v;
    return out;
  }
  static Value time(std::int64_t micros_since_midnight) noexcept {
    return scalar(ValueTag::Time, micros_since_midnight);
  }
  static Value date(std::int32_t days_since_epoch) noexcept {
    Value out;
    out.tag_ = ValueTag::Date;
    out.u_.i32 = days_since_epoch;
    return out;
  }
  static Value timestamp(std::int64_t micros_since_epoch) noexcept {
    return scalar(ValueTag::Timestamp, micros_since_epoch);
  }
  static Value interval(Interval v) noexcept {
    Value out;
    out.tag_ = ValueTag::Interval;
    out.u_.interval = v;
    return out;
  }
  // The text must be UTF-8; it is not checked here.
  static Value text(std::string_view utf8) {
    return make_bytes(ValueTag::Text, utf8.data(), utf8.size());
  }
  static Value json(std::string_view utf8);
  static Value blob(std::span<const std::uint8_t> bytes) {
    return make_bytes(ValueTag::Blob, bytes.data(), bytes.size());
  }
  static Value jsonb(std::span<const std::uint8_t> bytes);
  static Value ts_vector(std::span<const std::uint8_t> bytes);
  static Value ts_query(std::span<const std::uint8_t> bytes);
  static Value array(std::vector<Value> elements);
  static Value vector(std::span<const float> elements);

  Value(const Value& other) noexcept
      : u_(other.u_), tag_(other.tag_), shared_(other.shared_), small_size_(other.small_size_) {
    if (shared_) retain();
  }
  Value(Value&& other) noexcept
      : u_(other.u_), tag_(other.tag_), shared_(other.shared_), small_size_(other.small_size_) {
    other.tag_ = ValueTag::Null;
    other.shared_ = false;
  }
  Value& operator=(const Value& other) noexcept {
    if (this == &other) return *this;
    if (other.shared_) other.retain();
    if (shared_) release();
    u_ = other.u_;
    tag_ = other.tag_;
    shared_ = other.shared_;
    small_size_ = other.small_size_;
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    if (shared_) release();
    u_ = other.u_;
    tag_ = other.tag_;
    shared_ = other.shared_;
    small_size_ = other.small_size_;
    other.tag_ = ValueTag::Null;
    other.shared_ = false;
    return *this;
  }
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

  static Value scalar(ValueTag tag, std::int64_t v) noexcept {
    Value out;
    out.tag_ = tag;
    out.u_.i64 = v;
    return out;
  }
  static Value make_bytes(ValueTag tag, const void* data, std::size_t size) {
    if (size > kInlineCapacity) return make_shared_bytes(tag, data, size);
    Value out;
    out.tag_ = tag;
    if (size != 0) std::memcpy(out.u_.small, data, size);
    out.small_size_ = static_cast<std::uint8_t>(size);
    return out;
  }
  static Value make_shared_bytes(ValueTag tag, const void* data, std::size_t size);
  // A buffer of `size` bytes with a header and one reference, the builder's; `payload`
  // receives where the bytes start.
  static detail::SharedHeader* allocate_shared_buffer(std::size_t size, void** payload);
  // A value of the `size` bytes at `data` inside the buffer of `owner`, taking a
  // reference.
  static Value share_bytes(ValueTag tag, detail::SharedHeader* owner, const void* data,
                           std::size_t size) noexcept;
  // Drops one reference to the buffer of `owner`, freeing it with the last.
  static void drop_shared(detail::SharedHeader* owner) noexcept;
  friend class SharedBytes;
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
