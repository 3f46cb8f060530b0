#include "keldorn-sql/eval/functions/tsvector_entry_count.h"

#include "keldorn-sql/json/cancellation_poll.h"

namespace keldorn::sql {

namespace {

std::uint32_t load_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t load_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::unexpected<SqlError> invalid(const char* message) {
  return std::unexpected(SqlError::invalid_value(message));
}

}  // namespace

SqlResult<std::uint64_t> tsvector_entry_count(std::span<const std::uint8_t> bytes,
                                              const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  if (bytes.empty()) return invalid("empty tsvector");
  if (bytes.size() < 5) return invalid("truncated tsvector header");
  const std::uint32_t entries = load_u32(bytes.data() + 1);
  const std::size_t size = bytes.size();
  std::size_t at = 5;
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (i % 256 == 0 && buffer::is_cancelled(cancel)) {
      return std::unexpected(interrupted_error());
    }
    if (at + 2 > size) return invalid("truncated tsvector lex");
    const std::size_t lexeme = load_u16(bytes.data() + at);
    at += 2;
    if (at + lexeme > size) return invalid("truncated lex bytes");
    at += lexeme;
    if (at + 2 > size) return invalid("truncated pos count");
    const std::size_t positions = load_u16(bytes.data() + at);
    at += 2;
    if (at + 2 * positions > size) return invalid("truncated positions");
    at += 2 * positions;
  }
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return entries;
}

}  // namespace keldorn::sql
