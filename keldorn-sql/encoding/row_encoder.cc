/*
 * Lays values out as cells: a tag byte, a u32 length for variable kinds, then the payload, all
 * little-endian. Sizing and writing are separate steps: encode_cell measures a value, grows the
 * buffer once and hands the new tail to write_cell, which expects a slice of exactly the measured
 * size. Arrays recurse, since write_array_payload sizes an element and passes its slice to
 * write_cell_payload, which returns to it for a nested array. The size functions and the writers
 * describe the same bytes, so a change to one side needs the same change in the other.
 */
#include "keldorn-sql/encoding/row_encoder.h"

#include <bit>
#include <cstring>
#include <limits>

#include "keldorn-base/bytes.h"
#include "keldorn-sql/encoding/cell_tags.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/types/invalid_value_failure.h"

namespace keldorn::sql {

namespace {

// A variable cell's length word is a u32, so 4294967295 bytes is the longest payload it can
// describe. Array element counts are held to the same bound.
constexpr std::uint64_t kMaxVariablePayload = std::numeric_limits<std::uint32_t>::max();

// The count field has only 16 bits. From kVectorCountFromLength upward it holds that marker
// instead, and the count still follows from the payload size of 4 x count + 2: 4002 bytes mean
// 1000 floats.
std::uint16_t vector_count_field(std::size_t count) {
  return count >= kVectorCountFromLength ? kVectorCountFromLength
                                         : static_cast<std::uint16_t>(count);
}

// Fixed payloads of tags 3 to 9 into exactly fixed_cell_width bytes.
void store_fixed_payload(const Value& v, std::uint8_t* p) {
  switch (v.tag()) {
    case ValueTag::Boolean:
      p[0] = v.as_boolean() ? 1 : 0;
      return;
    case ValueTag::Real:
      base::store_le(p, std::bit_cast<std::uint64_t>(v.as_real()));
      return;
    case ValueTag::Date:
      base::store_le(p, v.as_date());
      return;
    // The offsets 4 and 8 hold only while months and days take four bytes each.
    case ValueTag::Interval: {
      auto iv = v.as_interval();
      base::store_le(p, iv.months);
      base::store_le(p + 4, iv.days);
      base::store_le(p + 8, iv.micros);
      return;
    }
    default:  // Integer, Time, Timestamp
      base::store_le(p, v.as_integer());
      return;
  }
}

// Must match write_array_payload byte for byte. The leading 4 is the element count; a NULL takes
// its marker alone, a fixed element adds marker and tag, a variable one also a length word. For an
// INTEGER followed by a NULL that is 4 + (2 + 8) + 1 = 15.
std::uint64_t array_payload_size(std::span<const Value> elements) {
  std::uint64_t size = 4;
  for (const Value& e : elements) {
    if (e.is_null()) {
      size += 1;
      continue;
    }
    std::uint8_t tag = cell_tag_of(e.tag());
    size += is_fixed_cell_tag(tag) ? 2 + fixed_cell_width(tag) : 6 + variable_cell_payload_size(e);
  }
  return size;
}

std::unexpected<SqlError> wrong_cell_size() {
  return invalid_value_failure("cell slice has the wrong size (internal error)");
}

// Takes 64 bits so that an oversized payload is caught before the cast to u32 would wrap it:
// 4294967296 would be stored as length 0.
SqlResult<void> check_variable_size(std::uint64_t size) {
  if (size > kMaxVariablePayload) {
    return invalid_value_failure(
        fmt::format("value of {} bytes is too large to store in a row", size));
  }
  return {};
}

}  // namespace

// Answers for fixed kinds too, despite the name, so write_cell_payload can check a slice of either
// sort with one comparison.
std::uint64_t variable_cell_payload_size(const Value& v) {
  switch (v.tag()) {
    case ValueTag::Array:
      return array_payload_size(v.as_array());
    case ValueTag::Vector:
      return 4 * static_cast<std::uint64_t>(v.as_vector().size()) + 2;
    case ValueTag::Null:
      return 0;
    default:
      if (v.has_bytes()) return v.bytes().size();
      return fixed_cell_width(cell_tag_of(v.tag()));
  }
}

SqlResult<void> write_cell_payload(const Value& v, std::span<std::uint8_t> out) {
  if (v.is_null()) return invalid_value_failure("NULL has no cell payload (internal error)");
  // The fixed, vector and byte branches below write without a bounds check of their own and rely
  // on this equality.
  if (out.size() != variable_cell_payload_size(v)) {
    return invalid_value_failure("cell payload slice has the wrong size (internal error)");
  }
  std::uint8_t tag = cell_tag_of(v.tag());
  if (is_fixed_cell_tag(tag)) {
    store_fixed_payload(v, out.data());
    return {};
  }
  switch (v.tag()) {
    case ValueTag::Array:
      return write_array_payload(v.as_array(), out);
    case ValueTag::Vector: {
      auto floats = v.as_vector();
      base::store_le(out.data(), vector_count_field(floats.size()));
      // The stored floats are little-endian: on such a machine they are the memory's bytes.
      if constexpr (std::endian::native == std::endian::little) {
        // An empty span may carry a null pointer, which memcpy should not be given even for zero
        // bytes.
        if (!floats.empty()) std::memcpy(out.data() + 2, floats.data(), floats.size_bytes());
      } else {
        for (std::size_t i = 0; i < floats.size(); ++i) {
          base::store_le(out.data() + 2 + 4 * i, std::bit_cast<std::uint32_t>(floats[i]));
        }
      }
      return {};
    }
    default: {
      auto bytes = v.bytes();
      if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
      return {};
    }
  }
}

SqlResult<void> write_array_payload(std::span<const Value> elements, std::span<std::uint8_t> out) {
  if (out.size() < 4)
    return invalid_value_failure("array payload slice too small (internal error)");
  if (elements.size() > kMaxVariablePayload) {
    return invalid_value_failure(
        fmt::format("array of {} elements is too large to store", elements.size()));
  }
  base::store_le(out.data(), static_cast<std::uint32_t>(elements.size()));
  std::size_t at = 4;
  // Comparing with the space left avoids overflow in at + n. The subtraction cannot wrap, because
  // `at` starts at 4 in a slice of at least 4 bytes and advances only after a passed check.
  auto room = [&](std::uint64_t n) { return n <= out.size() - at; };
  for (const Value& e : elements) {
    if (e.is_null()) {
      if (!room(1))
        return invalid_value_failure("array payload overruns its slice (internal error)");
      out[at++] = 0xFF;
      continue;
    }
    std::uint8_t tag = cell_tag_of(e.tag());
    std::uint64_t size = variable_cell_payload_size(e);
    bool fixed = is_fixed_cell_tag(tag);
    if (!fixed) {
      if (auto ok = check_variable_size(size); !ok) return ok;
    }
    // Covers marker, tag, optional length word and payload together, so the writes up to the next
    // element need no further check. A 3-byte variable element needs 2 + 4 + 3 = 9.
    if (!room(2 + (fixed ? 0 : 4) + size)) {
      return invalid_value_failure("array payload overruns its slice (internal error)");
    }
    out[at++] = 0x00;
    out[at++] = tag;
    if (!fixed) {
      base::store_le(out.data() + at, static_cast<std::uint32_t>(size));
      at += 4;
    }
    if (auto ok = write_cell_payload(e, out.subspan(at, size)); !ok) return ok;
    at += size;
  }
  return {};
}

std::uint64_t encoded_cell_size(const Value& v) {
  std::uint8_t tag = cell_tag_of(v.tag());
  if (is_fixed_cell_tag(tag)) return 1 + fixed_cell_width(tag);
  return 1 + 4 + variable_cell_payload_size(v);
}

// A failure in write_cell leaves the buffer already grown, so its contents are not to be used
// after an error.
SqlResult<void> encode_cell(const Value& v, ByteBuffer& out) {
  if (v.is_null()) return invalid_value_failure("NULL has no cell (internal error)");
  const std::uint64_t size = encoded_cell_size(v);
  // A payload too long for its length word is refused before the buffer grows for it.
  if (!is_fixed_cell_tag(cell_tag_of(v.tag()))) {
    if (auto ok = check_variable_size(size - 1 - 4); !ok) return ok;
  }
  const std::size_t at = out.size();
  out.resize(at + size);
  // The span is taken after the resize, which may have moved the storage.
  return write_cell(v, std::span(out).subspan(at, size));
}

SqlResult<void> write_cell(const Value& v, std::span<std::uint8_t> out) {
  if (v.is_null()) return invalid_value_failure("NULL has no cell (internal error)");
  const std::uint8_t tag = cell_tag_of(v.tag());
  if (is_fixed_cell_tag(tag)) {
    if (out.size() != 1 + fixed_cell_width(tag)) return wrong_cell_size();
    out[0] = tag;
    store_fixed_payload(v, out.data() + 1);
    return {};
  }
  // Without this test the subtraction below would wrap for a slice shorter than tag and length
  // word.
  if (out.size() < 1 + 4) return wrong_cell_size();
  // The payload length comes from the slice, not from measuring the value again: a 10-byte slice
  // means 5 payload bytes. The value is compared with it before its payload is copied.
  const std::size_t size = out.size() - 1 - 4;
  if (auto ok = check_variable_size(size); !ok) return ok;
  out[0] = tag;
  base::store_le(out.data() + 1, static_cast<std::uint32_t>(size));
  if (v.has_bytes()) {
    auto bytes = v.bytes();
    if (bytes.size() != size) return wrong_cell_size();
    if (!bytes.empty()) std::memcpy(out.data() + 1 + 4, bytes.data(), bytes.size());
    return {};
  }
  // The payload writer checks the size of the kinds it lays out.
  return write_cell_payload(v, out.subspan(1 + 4));
}

SqlResult<void> refuse_row_width() {
  return invalid_value_failure(
      fmt::format("encoded row exceeds {} physical columns", kMaxRowColumns));
}

SqlResult<void> encode_row(std::span<const Value> values, ByteBuffer& out) {
  // The lambda hands out pointers into `values`, so nothing is copied. A NULL arrives as a pointer
  // to a null Value, which encode_row_with treats like a null pointer.
  return encode_row_with(
      values.size(), [&](std::size_t i) { return &values[i]; }, out);
}

}  // namespace keldorn::sql
