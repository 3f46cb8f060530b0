/*
 * Implements the storage behind Value: payloads too large to sit inside it go into
 * reference-counted buffers that copies share. Factories allocate a header with a count of one,
 * and the Value they return takes over that reference. Copies raise the count, and the last drop
 * frees the buffer according to the kind recorded in the header. The Jsonb mark is kept in that
 * header as well, so it is shared along with the bytes.
 */
#include "keldorn-sql/types/value.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#include "keldorn-sql/types/jsonb_mark.h"

namespace keldorn::sql {

namespace detail {

// Header of every shared payload. Raw buffers (byte strings, float lists) are one
// allocation: the header, then the payload. Arrays own a vector of values. A raw Jsonb
// payload also carries whether its bytes are known well formed (jsonb_mark.h).
struct SharedHeader {
  // Starts at one for the creator, so a factory does not retain what it has just allocated.
  std::atomic<std::size_t> refs{1};
  // Tells free_shared which type to destroy; the header has no virtual destructor to do so.
  bool is_array = false;
  std::atomic<bool> jsonb_well_formed{false};
};

struct SharedArray : SharedHeader {
  std::vector<Value> elements;
};

namespace {

// The header size rounded up to the strictest standard alignment, so the payload behind it suits
// floats as well as bytes. With an alignment of 16, a 24-byte header would put the payload at
// offset 32.
constexpr std::size_t kRawPayloadOffset = (sizeof(SharedHeader) + alignof(std::max_align_t) - 1) /
                                          alignof(std::max_align_t) * alignof(std::max_align_t);

// The payload is left uninitialized for the caller to fill, and the returned header carries one
// reference.
SharedHeader* allocate_buffer(std::size_t size, void** payload) {
  void* memory = ::operator new(kRawPayloadOffset + size);
  auto* header = new (memory) SharedHeader();
  *payload = static_cast<std::uint8_t*>(memory) + kRawPayloadOffset;
  return header;
}

SharedHeader* allocate_raw(const void* data, std::size_t size, void** payload) {
  SharedHeader* header = allocate_buffer(size, payload);
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (size != 0) std::memcpy(*payload, data, size);
  return header;
}

void free_shared(SharedHeader* header) noexcept {
  if (header->is_array) {
    // Deleting as SharedArray destroys the elements too, and each of them drops its own shared
    // payload.
    delete static_cast<SharedArray*>(header);
  } else {
    // Header and payload are one block from operator new, so the header is destroyed by hand and
    // the block released through its start address.
    header->~SharedHeader();
    ::operator delete(header);
  }
}

// Every byte payload longer than the inline capacity is one raw allocation, the header
// first, and copies share it; an inline payload has no header.
SharedHeader* raw_jsonb_header(const Value& value) noexcept {
  if (value.tag() != ValueTag::Jsonb) return nullptr;
  const auto bytes = value.bytes();
  if (bytes.size() <= Value::kInlineCapacity) return nullptr;
  // Undoes the step from header to payload made in allocate_buffer, so both must use the same
  // offset.
  auto* memory = const_cast<std::uint8_t*>(bytes.data()) - kRawPayloadOffset;
  return std::launder(reinterpret_cast<SharedHeader*>(memory));
}

}  // namespace
}  // namespace detail

Value Value::make_shared_bytes(ValueTag tag, const void* data, std::size_t size) {
  Value out;
  out.tag_ = tag;
  void* payload = nullptr;
  out.u_.shared.owner = detail::allocate_raw(data, size, &payload);
  out.u_.shared.data = payload;
  out.u_.shared.size = size;
  out.shared_ = true;
  return out;
}

detail::SharedHeader* Value::allocate_shared_buffer(std::size_t size, void** payload) {
  return detail::allocate_buffer(size, payload);
}

// Adds a reference of its own and leaves the caller's in place: a fresh buffer goes from one to
// two, and the caller still has to give its reference up through drop_shared.
Value Value::share_bytes(ValueTag tag, detail::SharedHeader* owner, const void* data,
                         std::size_t size) noexcept {
  Value out;
  out.tag_ = tag;
  owner->refs.fetch_add(1, std::memory_order_relaxed);
  out.u_.shared.owner = owner;
  out.u_.shared.data = data;
  out.u_.shared.size = size;
  out.shared_ = true;
  return out;
}

void Value::drop_shared(detail::SharedHeader* owner) noexcept {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // Acquire-release ordering makes the other owners' accesses happen before the buffer is freed.
  if (owner->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) detail::free_shared(owner);
}

Value Value::json(std::string_view utf8) {
  return make_bytes(ValueTag::Json, utf8.data(), utf8.size());
}
Value Value::jsonb(std::span<const std::uint8_t> bytes) {
  return make_bytes(ValueTag::Jsonb, bytes.data(), bytes.size());
}

Value well_formed_jsonb(std::span<const std::uint8_t> bytes) {
  Value out = Value::jsonb(bytes);
  mark_jsonb_well_formed(out);
  return out;
}

// Takes a const Value because the flag sits in the shared header and the Value itself does not
// change. Without such a header, as for inline bytes or another tag, the call does nothing.
void mark_jsonb_well_formed(const Value& value) noexcept {
  if (auto* header = detail::raw_jsonb_header(value)) {
    header->jsonb_well_formed.store(true, std::memory_order_relaxed);
  }
}

bool jsonb_well_formed(const Value& value) noexcept {
  const auto* header = detail::raw_jsonb_header(value);
  return header != nullptr && header->jsonb_well_formed.load(std::memory_order_relaxed);
}

Value Value::ts_vector(std::span<const std::uint8_t> bytes) {
  return make_bytes(ValueTag::TsVector, bytes.data(), bytes.size());
}
Value Value::ts_query(std::span<const std::uint8_t> bytes) {
  return make_bytes(ValueTag::TsQuery, bytes.data(), bytes.size());
}

Value Value::array(std::vector<Value> elements) {
  Value out;
  out.tag_ = ValueTag::Array;
  auto* shared = new detail::SharedArray();
  shared->is_array = true;
  shared->elements = std::move(elements);
  out.u_.shared.owner = shared;
  // Caches the vector's data pointer and size, so it must follow the move above, and the elements
  // must not be resized afterwards. Even an empty array gets a shared header.
  out.u_.shared.data = shared->elements.data();
  out.u_.shared.size = shared->elements.size();
  out.shared_ = true;
  return out;
}

Value Value::vector(std::span<const float> elements) {
  Value out;
  out.tag_ = ValueTag::Vector;
  void* payload = nullptr;
  out.u_.shared.owner =
      detail::allocate_raw(elements.data(), elements.size() * sizeof(float), &payload);
  out.u_.shared.data = payload;
  // Counts elements, not bytes as the byte payloads do: three floats take 12 bytes but are stored
  // as size 3.
  out.u_.shared.size = elements.size();
  out.shared_ = true;
  return out;
}

void Value::retain() const noexcept {
  // Relaxed is enough to add a reference, since the caller already holds one that keeps the buffer
  // alive.
  u_.shared.owner->refs.fetch_add(1, std::memory_order_relaxed);
}

// Gives up the reference but leaves tag_ and the stale pointers behind, so the payload must not be
// read until the Value is given new contents.
void Value::release() noexcept {
  shared_ = false;
  drop_shared(u_.shared.owner);
}

bool Value::has_bytes() const noexcept {
  switch (tag_) {
    case ValueTag::Text:
    case ValueTag::Json:
    case ValueTag::Blob:
    case ValueTag::Jsonb:
    case ValueTag::TsVector:
    case ValueTag::TsQuery:
      return true;
    default:
      return false;
  }
}

// An inline payload is returned as a view into the Value itself, so it lasts no longer than that
// object. A shared one stays valid while some Value holds a reference.
std::span<const std::uint8_t> Value::bytes() const noexcept {
  if (shared_) return {static_cast<const std::uint8_t*>(u_.shared.data), u_.shared.size};
  return {u_.small, small_size_};
}

std::string_view Value::as_text() const noexcept {
  auto b = bytes();
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Reads the shared fields without looking at the tag, so the caller must know this is an Array.
// The same holds for as_vector and its tag.
std::span<const Value> Value::as_array() const noexcept {
  return {static_cast<const Value*>(u_.shared.data), u_.shared.size};
}

std::span<const float> Value::as_vector() const noexcept {
  return {static_cast<const float*>(u_.shared.data), u_.shared.size};
}

bool identical(const Value& a, const Value& b) noexcept {
  if (a.tag() != b.tag()) return false;
  switch (a.tag()) {
    case ValueTag::Null:
      return true;
    case ValueTag::Integer:
    case ValueTag::Time:
    case ValueTag::Timestamp:
      return a.as_integer() == b.as_integer();
    case ValueTag::Real:
      // Comparing bits lets a NaN match itself and keeps 0.0 apart from -0.0, which == on doubles
      // would do the other way round.
      return std::bit_cast<std::uint64_t>(a.as_real()) == std::bit_cast<std::uint64_t>(b.as_real());
    case ValueTag::Boolean:
      return a.as_boolean() == b.as_boolean();
    case ValueTag::Date:
      return a.as_date() == b.as_date();
    case ValueTag::Interval:
      return a.as_interval() == b.as_interval();
    case ValueTag::Array: {
      auto x = a.as_array();
      auto y = b.as_array();
      // The form with both end iterators also compares lengths, so an array never matches a longer
      // one that starts with the same elements.
      return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                        [](const Value& p, const Value& q) { return identical(p, q); });
    }
    case ValueTag::Vector: {
      auto x = a.as_vector();
      auto y = b.as_vector();
      // Sizes are checked first so memcmp stays within both buffers, and empty vectors skip it.
      // Floats match by bit pattern, as Reals do.
      return x.size() == y.size() &&
             (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0);
    }
    default: {
      auto x = a.bytes();
      auto y = b.bytes();
      return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size()) == 0);
    }
  }
}

DataType value_data_type(const Value& v) noexcept {
  if (v.tag() != ValueTag::Vector) return DataType::of(v.tag());
  // The dimension is a 16-bit number, so longer vectors report 65535. A bare cast would wrap and
  // describe 70000 elements as 4464.
  auto n = std::min<std::size_t>(v.as_vector().size(), std::numeric_limits<std::uint16_t>::max());
  return DataType::vector(static_cast<std::uint16_t>(n));
}

}  // namespace keldorn::sql
