/*
 * Cells are turned into values here, from a single tag and payload up to a chosen set of columns
 * in one pass over the row. Scalars are decoded directly, whereas arrays recurse through the cell
 * decoder with a depth count that limits nesting. Column walks go strictly forward, since a cell's
 * position is known only from the end of the stored cell before it. Each size is compared with the
 * bytes left before anything is loaded, because the loads do not check bounds themselves.
 */
#include "keldorn-sql/encoding/row_decoder.h"

#include <array>
#include <bit>
#include <cstring>

#include "keldorn-base/bytes.h"
#include "keldorn-base/utf8.h"
#include "keldorn-sql/encoding/cell_tags.h"
#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_column.h"
#include "keldorn-sql/types/invalid_value_failure.h"
#include "keldorn-sql/types/jsonb_mark.h"

namespace keldorn::sql {

namespace {

using base::load_le;

// At four bytes a float, this puts 4096 bytes in the frame of decode_vector.
constexpr std::size_t kStackVectorFloats = 1024;

// Declared ahead because the cell and array decoders call each other.
SqlResult<Value> decode_cell_at_depth(std::uint8_t tag, std::span<const std::uint8_t> payload,
                                      std::size_t depth);

// The payload is a 32-bit element count followed by the elements. Each starts with a marker: 0xFF
// alone is a NULL, and 0x00 is followed by a tag, a 32-bit length unless the tag is fixed-width,
// and the payload. An INTEGER 7 and a NULL take 4 + (1 + 1 + 8) + 1 = 15 bytes.
SqlResult<Value> decode_array_at_depth(std::span<const std::uint8_t> payload, std::size_t depth) {
  // An outermost array has depth 0 and each array inside adds one, so the recursion is bounded
  // whatever the payload says.
  if (depth >= kMaxArrayNesting) {
    return invalid_value_failure(
        fmt::format("array nesting deeper than {} levels", kMaxArrayNesting));
  }
  if (payload.size() < 4) return invalid_value_failure("truncated array length");
  std::uint32_t count = base::load_le<std::uint32_t>(payload.data());
  std::size_t at = 4;
  // Every element takes at least its marker byte, so a count above the bytes left cannot be right.
  // Testing this before the reserve keeps a damaged count from asking for billions of values.
  if (payload.size() - at < count) return invalid_value_failure("truncated array elements");
  std::vector<Value> elements;
  elements.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at >= payload.size()) return invalid_value_failure("truncated array elements");
    std::uint8_t marker = payload[at++];
    if (marker == 0xFF) {
      elements.emplace_back();
      continue;
    }
    if (marker != 0x00) return invalid_value_failure("invalid array element marker");
    if (at >= payload.size()) return invalid_value_failure("truncated array element");
    std::uint8_t tag = payload[at++];
    std::size_t size;
    if (is_fixed_cell_tag(tag)) {
      size = fixed_cell_width(tag);
      // The position never passes the end of the payload here, so the subtraction cannot wrap.
      // Adding the size to the position instead could overflow on a narrow size type.
      if (payload.size() - at < size)
        return invalid_value_failure("truncated fixed-width array element");
    } else {
      if (payload.size() - at < 4) return invalid_value_failure("truncated array element length");
      size = base::load_le<std::uint32_t>(payload.data() + at);
      at += 4;
      if (payload.size() - at < size)
        return invalid_value_failure("truncated variable-width array element");
    }
    auto element = decode_cell_at_depth(tag, payload.subspan(at, size), depth + 1);
    if (!element) return std::unexpected(std::move(element.error()));
    elements.push_back(std::move(*element));
    at += size;
  }
  return Value::array(std::move(elements));
}

SqlResult<Value> decode_cell_at_depth(std::uint8_t tag, std::span<const std::uint8_t> payload,
                                      std::size_t depth) {
  // The fixed-width cases below load from the payload without looking at its size, and depend on
  // this check.
  if (is_fixed_cell_tag(tag) && payload.size() != fixed_cell_width(tag)) {
    return invalid_value_failure("invalid fixed-width column length");
  }
  const std::uint8_t* p = payload.data();
  auto text = [&] { return std::string_view(reinterpret_cast<const char*>(p), payload.size()); };
  switch (tag) {
    case cell_tag::kBlob:
      return Value::blob(payload);
    case cell_tag::kText:
      if (!base::is_valid_utf8(payload)) return invalid_value_failure("invalid UTF-8 in column");
      return Value::text(text());
    case cell_tag::kBoolean:
      return Value::boolean(p[0] != 0);
    case cell_tag::kInteger:
      return Value::integer(base::load_le<std::int64_t>(p));
    case cell_tag::kReal:
      return Value::real(std::bit_cast<double>(base::load_le<std::uint64_t>(p)));
    case cell_tag::kTime:
      return Value::time(base::load_le<std::int64_t>(p));
    case cell_tag::kDate:
      return Value::date(base::load_le<std::int32_t>(p));
    case cell_tag::kTimestamp:
      return Value::timestamp(base::load_le<std::int64_t>(p));
    case cell_tag::kInterval:
      // The 16 bytes are two 32-bit fields at 0 and 4 and one 64-bit field at 8, read in the order
      // of Interval's members.
      return Value::interval(Interval{base::load_le<std::int32_t>(p),
                                      base::load_le<std::int32_t>(p + 4),
                                      base::load_le<std::int64_t>(p + 8)});
    case cell_tag::kJson:
      if (!base::is_valid_utf8(payload)) return invalid_value_failure("invalid UTF-8 in JSON column");
      return Value::json(text());
    case cell_tag::kJsonb:
      return well_formed_jsonb(payload);
    case cell_tag::kTsVector:
      return Value::ts_vector(payload);
    case cell_tag::kTsQuery:
      return Value::ts_query(payload);
    case cell_tag::kArray:
      return decode_array_at_depth(payload, depth);
    case cell_tag::kVector:
      return decode_vector(payload);
    default:
      return invalid_value_failure(fmt::format("unknown column type tag: {}", tag));
  }
}

}  // namespace

SqlResult<Value> decode_any_cell_value(std::uint8_t tag, std::span<const std::uint8_t> payload) {
  return decode_cell_at_depth(tag, payload, 0);
}

bool cell_decodes(std::uint8_t tag, std::span<const std::uint8_t> payload) {
  // For fixed-width tags the width is the only thing decoding can fail on, so passing this check
  // settles them.
  if (is_fixed_cell_tag(tag) && payload.size() != fixed_cell_width(tag)) return false;
  switch (tag) {
    case cell_tag::kText:
    case cell_tag::kJson:
      return base::is_valid_utf8(payload);
    case cell_tag::kBlob:
    case cell_tag::kBoolean:
    case cell_tag::kInteger:
    case cell_tag::kReal:
    case cell_tag::kTime:
    case cell_tag::kDate:
    case cell_tag::kTimestamp:
    case cell_tag::kInterval:
    case cell_tag::kJsonb:
    case cell_tag::kTsVector:
    case cell_tag::kTsQuery:
      return true;
    // Arrays, vectors and unknown tags are decoded in full and the value dropped, so asking about
    // a large array costs as much as reading it.
    default:
      return decode_cell_at_depth(tag, payload, 0).has_value();
  }
}

SqlResult<Value> decode_array(std::span<const std::uint8_t> payload) {
  return decode_array_at_depth(payload, 0);
}

SqlResult<Value> decode_vector(std::span<const std::uint8_t> payload) {
  // This guarantees the two count bytes and all the floats are present, which the copy below takes
  // for granted.
  auto counted = vector_payload_count(payload);
  if (!counted) return std::unexpected(std::move(counted.error()));
  const std::size_t count = *counted;
  const std::uint8_t* stored = payload.data() + 2;
  auto fill = [&](float* out) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, stored, count * sizeof(float));
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        out[i] = std::bit_cast<float>(base::load_le<std::uint32_t>(stored + 4 * i));
      }
    }
  };
  // The value copies the floats into its own buffer, so an embedding-sized vector is
  // staged on the stack rather than in a second heap buffer of its own.
  if (count <= kStackVectorFloats) {
    // The array is left uninitialized, and only its first count floats are written and handed on.
    // An empty vector also comes this way, so the copy never gets a null destination.
    std::array<float, kStackVectorFloats> staged;
    fill(staged.data());
    return Value::vector(std::span<const float>(staged.data(), count));
  }
  std::vector<float> floats(count);
  fill(floats.data());
  return Value::vector(floats);
}

// One forward pass serves all the wanted columns. The index want counts the positions already met,
// and so names the next one to look for.
SqlResult<void> decode_columns_into(std::span<const std::uint8_t> row,
                                    std::span<const std::size_t> positions,
                                    std::span<const std::size_t> slots,
                                    std::vector<Value>& values) {
  if (slots.size() < positions.size()) {
    return invalid_value_failure("fewer output slots than column positions (internal error)");
  }
  // Slots are checked before any cell is decoded, so a bad slot fails with the values untouched.
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (slots[i] >= values.size())
      return invalid_value_failure("output slot out of range (internal error)");
  }
  // The walk below reads the header itself, with the checks and messages of
  // read_row_header, and builds an error only on failure.
  const std::size_t size = row.size();
  if (size < 2) return invalid_value_failure("row data too short");
  const auto header = base::load_le<std::uint16_t>(row.data());
  // The low 15 bits hold the column count. Nine columns need (9 + 7) / 8 = 2 bitmap bytes, so the
  // first cell starts at 4.
  const std::size_t count = header & 0x7FFF;
  const bool fixed_width = (header & kFixedWidthFlag) != 0;
  const std::uint8_t* nulls = row.data() + 2;
  const std::size_t first_cell = 2 + (count + 7) / 8;
  if (size < first_cell) return invalid_value_failure("truncated null bitmap");
  std::size_t want = 0;
  std::size_t at = first_cell;
  // The walk ends once the last wanted column is filled, so cells after it are neither read nor
  // checked.
  for (std::size_t column = 0; column < count && want < positions.size(); ++column) {
    // A position not above the one before it has already been passed and could never match. With
    // positions 1, 4, 4 the first two slots are filled and the walk stops at column 5, leaving the
    // third alone.
    if (want > 0 && positions[want] <= positions[want - 1]) break;
    const bool wanted = positions[want] == column;
    if ((nulls[column / 8] >> (column % 8)) & 1) {
      // The slot is overwritten even for a NULL, so a vector of values reused from row to row does
      // not keep the previous row's value.
      if (wanted) values[slots[want++]] = Value();
      continue;
    }
    CellBounds cell;
    if (const CellRead read = read_cell_at(row, at, fixed_width, cell); read != CellRead::Read) {
      return std::unexpected(cell_read_error(read));
    }
    if (wanted) {
      // The kinds decoded in line go straight into their slot, with no result around them.
      const auto payload = row.subspan(cell.payload_start, cell.payload_size);
      Value& slot = values[slots[want++]];
      // A false here is not yet an error: long or non-ASCII text lands here as well as a cell of
      // the wrong width. The full decoder then gives the value or the failure.
      if (!decode_inline_cell(cell.tag, payload, slot)) {
        auto v = decode_any_cell_value(cell.tag, payload);
        if (!v) return std::unexpected(std::move(v.error()));
        slot = std::move(*v);
      }
    }
    // Unwanted cells are stepped over too, since their sizes lead to the next one.
    at = cell.next;
  }
  return {};
}

SqlResult<std::optional<LocatedCell>> locate_cell(std::span<const std::uint8_t> row,
                                                  std::size_t index) {
  auto header = read_row_header(row);
  if (!header) return std::unexpected(std::move(header.error()));
  if (index >= header->column_count || header->is_null(index)) {
    return std::optional<LocatedCell>();
  }
  std::size_t at = header->first_cell;
  // The loop needs no end condition: the index is known to be below the column count and not NULL,
  // so the walk either returns at it or fails on a cell before it.
  for (std::size_t column = 0;; ++column) {
    if (header->is_null(column)) continue;
    auto cell = read_cell_bounds(row, at, header->fixed_width);
    if (!cell) return std::unexpected(std::move(cell.error()));
    if (column == index)
      return std::optional<LocatedCell>(LocatedCell{at, *cell, header->fixed_width});
    at = cell->next;
  }
}

SqlResult<std::vector<Value>> decode_columns(std::span<const std::uint8_t> row,
                                             std::span<const std::size_t> positions) {
  // The values start out NULL, which is what a position past the stored count is left with.
  std::vector<Value> values(positions.size());
  std::vector<std::size_t> slots(positions.size());
  // Each slot is its own index, so results come back in the order of the positions.
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = i;
  if (auto ok = decode_columns_into(row, positions, slots, values); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return values;
}

}  // namespace keldorn::sql
