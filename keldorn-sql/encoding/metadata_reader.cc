/*
 * Reads little-endian integers and length-prefixed texts from a borrowed byte span, moving one
 * shared cursor, at_, forward. Each primitive checks remaining() before it touches the bytes and
 * advances only on success; the composite reads are built from these primitives. Fields must be
 * read in the order they were written, since nothing in the bytes names them.
 */
#include "keldorn-sql/encoding/metadata_reader.h"

#include "keldorn-base/bytes.h"
#include "keldorn-base/utf8.h"

namespace keldorn::sql {

std::unexpected<SqlError> MetadataReader::truncated() {
  return std::unexpected(SqlError::invalid_value("truncated schema metadata"));
}

SqlResult<std::uint8_t> MetadataReader::u8() {
  // at_ never passes the end of the span, so the subtraction in remaining() cannot wrap.
  if (remaining() < 1) return truncated();
  return bytes_[at_++];
}

SqlResult<std::uint16_t> MetadataReader::u16() {
  if (remaining() < 2) return truncated();
  auto v = base::load_le<std::uint16_t>(bytes_.data() + at_);
  at_ += 2;
  return v;
}

SqlResult<std::uint32_t> MetadataReader::u32() {
  if (remaining() < 4) return truncated();
  auto v = base::load_le<std::uint32_t>(bytes_.data() + at_);
  at_ += 4;
  return v;
}

SqlResult<std::uint64_t> MetadataReader::u64() {
  if (remaining() < 8) return truncated();
  auto v = base::load_le<std::uint64_t>(bytes_.data() + at_);
  at_ += 8;
  return v;
}

SqlResult<std::string> MetadataReader::text(std::size_t length) {
  if (remaining() < length) return truncated();
  auto text = base::decode_utf8_lossy(bytes_.subspan(at_, length));
  // Advances by the stored length, not the decoded one, which can differ once invalid bytes have
  // been replaced.
  at_ += length;
  return text;
}

SqlResult<std::string> MetadataReader::short_text() {
  auto length = u16();
  if (!length) return std::unexpected(std::move(length.error()));
  // The length is already consumed here, so a failure in text() leaves the cursor after the
  // prefix.
  return text(*length);
}

SqlResult<std::optional<std::string>> MetadataReader::optional_short_text() {
  auto value = short_text();
  if (!value) return std::unexpected(std::move(value.error()));
  if (value->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*value));
}

SqlResult<std::string> MetadataReader::long_text() {
  auto length = u32();
  if (!length) return std::unexpected(std::move(length.error()));
  return text(*length);
}

SqlResult<std::uint16_t> MetadataReader::count(std::size_t min_entry_bytes) {
  auto n = u16();
  if (!n) return n;
  // Dividing avoids a product that could overflow. With 7 bytes left and entries of 2, 3 fit and a
  // count of 4 is refused. A minimum of 0 skips the check and the division.
  if (min_entry_bytes > 0 && remaining() / min_entry_bytes < *n) return truncated();
  return n;
}

SqlResult<std::vector<std::uint16_t>> MetadataReader::u16_list() {
  auto n = count(2);
  if (!n) return std::unexpected(std::move(n.error()));
  std::vector<std::uint16_t> values;
  values.reserve(*n);
  // The result is dereferenced unchecked because count(2) has already established that all the
  // entries are present.
  for (std::uint16_t i = 0; i < *n; ++i) values.push_back(*u16());
  return values;
}

SqlResult<std::vector<std::string>> MetadataReader::text_list() {
  // Two bytes is the least a text can take, its length prefix alone. The texts themselves may
  // still run out, so each read below is checked.
  auto n = count(2);
  if (!n) return std::unexpected(std::move(n.error()));
  std::vector<std::string> texts;
  texts.reserve(*n);
  for (std::uint16_t i = 0; i < *n; ++i) {
    auto text = short_text();
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  return texts;
}

}  // namespace keldorn::sql
