/*
 * Builds a record in out_ by appending primitives in call order, with error_ as a latch shared by
 * all the writes. Integers pass through u8, which drops bytes once the latch is set, while text
 * bytes are inserted directly after usable_text has checked it. Callers can therefore issue a
 * whole record unchecked and learn the outcome from take().
 */
#include "keldorn-sql/encoding/metadata_writer.h"

#include "keldorn-base/utf8.h"

namespace keldorn::sql {

namespace {

constexpr const char* kFieldTooLarge = "schema metadata field exceeds 65535 bytes or entries";
constexpr const char* kTextTooLarge = "schema metadata text exceeds 4294967295 bytes";
constexpr const char* kNotUtf8 = "schema metadata text is not valid UTF-8";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

void MetadataWriter::fail(const char* message) {
  // Later failures leave the first message in place.
  if (!error_) error_ = SqlError::invalid_value(message);
}

bool MetadataWriter::usable_text(std::string_view text) {
  if (error_) return false;
  if (!base::is_valid_utf8(bytes_of(text))) {
    fail(kNotUtf8);
    return false;
  }
  return true;
}

void MetadataWriter::u8(std::uint8_t v) {
  if (!error_) out_.push_back(v);
}

void MetadataWriter::u16(std::uint16_t v) {
  // Low byte first: 0x1234 is written as 34 12.
  u8(static_cast<std::uint8_t>(v));
  u8(static_cast<std::uint8_t>(v >> 8));
}

void MetadataWriter::u64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
}

void MetadataWriter::count16(std::size_t n) {
  // 65535 still fits; 65536 is the first count refused.
  if (n > 0xFFFF) {
    fail(kFieldTooLarge);
    return;
  }
  u16(static_cast<std::uint16_t>(n));
}

void MetadataWriter::short_text(std::string_view text) {
  // The limit is in bytes, not characters, and is tested first, so an oversized text that is also
  // invalid UTF-8 reports its size.
  if (text.size() > 0xFFFF) {
    fail(kFieldTooLarge);
    return;
  }
  if (!usable_text(text)) return;
  u16(static_cast<std::uint16_t>(text.size()));
  // This insert bypasses the latch in u8, so it depends on the usable_text check above.
  out_.insert(out_.end(), text.begin(), text.end());
}

void MetadataWriter::optional_short_text(const std::optional<std::string>& text) {
  // An absent text and an empty one both write 00 00, so a reader cannot tell them apart.
  short_text(text ? std::string_view(*text) : std::string_view());
}

void MetadataWriter::long_text(std::string_view text) {
  if (text.size() > 0xFFFFFFFFull) {
    fail(kTextTooLarge);
    return;
  }
  if (!usable_text(text)) return;
  auto n = static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(n >> (8 * i)));
  out_.insert(out_.end(), text.begin(), text.end());
}

void MetadataWriter::u16_list(std::span<const std::uint16_t> values) {
  count16(values.size());
  // After a refused count this loop still runs, but the latch keeps it from writing anything.
  for (std::uint16_t v : values) u16(v);
}

void MetadataWriter::text_list(std::span<const std::string> texts) {
  count16(texts.size());
  for (const std::string& text : texts) short_text(text);
}

SqlResult<std::vector<std::uint8_t>> MetadataWriter::take() {
  if (error_) return std::unexpected(*error_);
  // Moves the buffer out, so this should be the last call on the writer.
  return std::move(out_);
}

}  // namespace keldorn::sql
