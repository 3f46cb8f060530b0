// Rows written from a prepared image: an encoded row in which some slots are fixed
// (a constant cell, or NULL) and the others are 8-byte INTEGER placeholders. A statement
// that writes the same shape of row again and again builds the image once; each row is
// then one block copy of it and an 8-byte store per placeholder, with no per-value
// dispatch. A row with a NULL at some placeholder is written by the general encoder
// instead, which gives the same bytes a template row with that slot NULL would need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// One slot of a row being templated: a fixed value (a NULL constant makes the slot NULL),
// always NULL, or an INTEGER filled per row.
struct TemplateSlot {
  struct Constant {
    Value value;
  };
  struct Null {};
  struct Integer {};
  std::variant<Constant, Null, Integer> node = Integer{};
};

struct InsertRowTemplate {
  // A complete encoded row; each placeholder is the INTEGER tag and 8 zero bytes.
  std::vector<std::uint8_t> image;
  // Per placeholder, in slot order: its slot and the offset in `image` of its first
  // value byte (one past the tag).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> slots;
};

// `width` slots, every one an INTEGER placeholder.
std::vector<TemplateSlot> new_template_slots(std::size_t width);

// The template of a row of `width` slots described by `slots` (one per slot). A width
// past 32767, a slot count other than `width` or a constant without a cell is a
// caller's broken precondition (InvalidValue ending "(internal error)").
SqlResult<InsertRowTemplate> build_row_template(std::size_t width,
                                                std::span<const TemplateSlot> slots);

// The encoded row of `count` slot values read through `value_at(slot)` (a `const
// Value*`, null for NULL) into `out`. The values are already of the columns' types: a
// placeholder's value that is neither NULL nor INTEGER is TypeMismatch.
template <typename ValueAt>
SqlResult<void> encode_row_with_template_at(const InsertRowTemplate& tmpl, std::size_t count,
                                            ValueAt&& value_at, ByteBuffer& out);

// The same over the slot values in physical order.
SqlResult<void> encode_row_with_template(const InsertRowTemplate& tmpl,
                                         std::span<const Value> values, ByteBuffer& out);

// TypeMismatch expected Integer, got the value's type.
SqlError template_slot_mismatch(const Value& value);

template <typename ValueAt>
SqlResult<void> encode_row_with_template_at(const InsertRowTemplate& tmpl, std::size_t count,
                                            ValueAt&& value_at, ByteBuffer& out) {
  if (count > kMaxRowColumns) return refuse_row_width();
  // Only the tags are read first: one NULL placeholder sends the row to the general
  // encoder, which leaves that slot's cell out.
  for (const auto& [slot, offset] : tmpl.slots) {
    const Value* v = value_at(static_cast<std::size_t>(slot));
    if (v == nullptr || v->is_null()) return encode_row_with(count, value_at, out);
  }
  out.assign(tmpl.image.begin(), tmpl.image.end());
  for (const auto& [slot, offset] : tmpl.slots) {
    const Value* v = value_at(static_cast<std::size_t>(slot));
    if (v->tag() != ValueTag::Integer) return std::unexpected(template_slot_mismatch(*v));
    auto bits = static_cast<std::uint64_t>(v->as_integer());
    for (std::size_t i = 0; i < 8; ++i) {
      out[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
  }
  return {};
}

}  // namespace keldorn::sql
