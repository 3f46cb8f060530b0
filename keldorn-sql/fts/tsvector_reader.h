// Reads a stored tsvector: a flags byte (bit 0: a position above 16383 was dropped),
// the u32 entry count, then the entries in lexeme byte order, each a u16 lexeme
// length, the lexeme bytes, a u16 position count and that many u16 positions (weight
// in the top two bits, position in the low 14). Integers are little-endian. Entries are
// views into the bytes, which must outlive the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct TsVectorEntry {
  std::span<const std::uint8_t> lexeme;
  // Raw u16 words, two little-endian bytes each; `position_at` reads one.
  std::span<const std::uint8_t> position_bytes;

  std::string_view lexeme_text() const {
    return {reinterpret_cast<const char*>(lexeme.data()), lexeme.size()};
  }
  std::size_t position_count() const { return position_bytes.size() / 2; }
  std::uint16_t position_at(std::size_t i) const {
    return static_cast<std::uint16_t>(position_bytes[2 * i] | position_bytes[2 * i + 1] << 8);
  }
};

class TsVectorReader {
 public:
  // "empty tsvector" for no bytes, "truncated tsvector header" for fewer than five.
  static SqlResult<TsVectorReader> open(std::span<const std::uint8_t> bytes);

  bool overflowed() const { return (bytes_[0] & 1) != 0; }
  std::uint32_t entry_count() const { return entry_count_; }

  // The next entry, nothing after the last, or "truncated tsvector lex", "truncated
  // lex bytes", "truncated pos count" or "truncated positions".
  SqlResult<std::optional<TsVectorEntry>> next_tsvector_entry();

 private:
  TsVectorReader(std::span<const std::uint8_t> bytes, std::uint32_t entry_count)
      : bytes_(bytes), entry_count_(entry_count) {}

  std::span<const std::uint8_t> bytes_;
  std::uint32_t entry_count_;
  std::uint32_t read_ = 0;
  std::size_t at_ = 5;
};

// A whole value's entries in stored (lexeme byte) order, viewing the value's bytes.
struct DecodedTsVector {
  std::vector<TsVectorEntry> entries;
  bool overflowed = false;
};

// Every entry, or the first header or entry error. With a flag, read before, every 256
// entries, and after the last.
SqlResult<DecodedTsVector> decode_tsvector_entries(std::span<const std::uint8_t> bytes,
                                                   const buffer::CancelFlag* cancel);

// 'cat':1A,3 'dog':2 — lexemes as UTF-8 with invalid sequences replaced, positions
// with their weight letter (A, B, C; none for D). With a flag, the flag is read at the
// first entry and every 256 steps (an entry or a position is one step).
SqlResult<std::string> tsvector_to_text(std::span<const std::uint8_t> bytes,
                                        const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
