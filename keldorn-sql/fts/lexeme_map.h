// The working form of a tsvector: lexemes in ascending byte order, each with its
// position words (position in the low 14 bits, weight class D 0 .. A 3 in the top two),
// sorted by position and then weight, at most 255 per lexeme, no two alike. A position
// outside 1..16383 is never stored: it sets `overflowed`, which the encoded value keeps
// in bit 0 of its flags byte. A map belongs to the one operation that builds it.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

inline constexpr std::size_t kMaxLexemeBytes = 65535;
inline constexpr std::uint16_t kMaxTsVectorPosition = 16383;
inline constexpr std::size_t kMaxLexemePositions = 255;

struct LexemeMap {
  std::map<std::string, std::vector<std::uint16_t>, std::less<>> entries;
  bool overflowed = false;
};

// "FTS lexeme is {} bytes; the maximum is 65535".
SqlError lexeme_too_long_error(std::size_t bytes);

// Inserts the lexeme without positions when absent; an existing entry stays.
SqlResult<void> add_lexeme(LexemeMap& map, std::string_view lexeme);

// Position 0 or above 16383 only sets `overflowed`; the 256th position and a repeated
// (position, weight) pair are dropped.
SqlResult<void> add_lexeme_position(LexemeMap& map, std::string_view lexeme, std::uint16_t position,
                                    std::uint8_t weight);

// The stored bytes: flags, u32 count, then each entry's u16 length, lexeme, u16 count
// and position words, little-endian. With a flag, read before, every 256 entries and
// positions, and after the last entry.
SqlResult<std::vector<std::uint8_t>> encode_tsvector(const LexemeMap& map,
                                                     const buffer::CancelFlag* cancel);

// The same bytes written entry by entry, for a caller that has its lexemes in order
// without a map: the flags and count, then each entry in ascending lexeme order, its
// position words as a map keeps them.
void append_tsvector_header(std::vector<std::uint8_t>& out, bool overflowed, std::size_t count);
void append_tsvector_entry(std::vector<std::uint8_t>& out, std::string_view lexeme,
                           std::span<const std::uint16_t> words);

}  // namespace keldorn::sql
