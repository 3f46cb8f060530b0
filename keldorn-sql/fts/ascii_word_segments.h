// The word segments of an all-ASCII text, by a scanner that follows ICU's word rules for
// ASCII and gives the segments for_each_word_segment (word_segments.h) gives. A
// template, so the tokenizer's per-word work runs inline in the scan.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

namespace ascii_words {

// The ICU classes of the ASCII characters that can join a word; Alnum marks a letter or
// digit among them.
enum Class : unsigned char {
  Other = 0,
  Letter = 1,
  Numeric = 2,
  ExtendNumLet = 3,
  MidNumLet = 4,
  MidNum = 5,
  ClassMask = 7,
  Joins = 8,
  Alnum = 16,
};

constexpr unsigned char classify(char c) {
  if (base::is_ascii_letter(c)) return Letter | Joins | Alnum;
  if (c == '@') return Letter | Joins;
  if (base::is_ascii_digit(c)) return Numeric | Joins | Alnum;
  if (c == '_') return ExtendNumLet | Joins;
  if (c == '.' || c == '\'') return MidNumLet;
  if (c == ',' || c == ';') return MidNum;
  return Other;
}

// Every character of a text is classed, so the classes are looked up, not worked out.
inline constexpr std::array<unsigned char, 256> kClasses = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = classify(static_cast<char>(c));
  return table;
}();

inline unsigned char class_of(char c) {
  return kClasses[static_cast<unsigned char>(c)];
}

// How many of the eight ASCII bytes at `p` lead with a letter a-z: each byte's sum with a
// bias sets its high bit from a threshold on, and no carry crosses into the next byte
// because ASCII bytes and the biases stay below 0x100 together.
inline std::size_t lower_case_letters(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  const std::uint64_t lower = (w + kOnes * (0x80 - 'a')) & ~(w + kOnes * (0x80 - 'z' - 1));
  const std::uint64_t others = ~lower & kHighBits;
  return others == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(others)) / 8;
}

}  // namespace ascii_words

// Calls `each(offset, length)` (returning SqlResult<void>; an error ends the walk) with
// every segment of the ASCII `text`, or with `words_only` only those holding a letter or
// digit.
template <class Each>
SqlResult<void> for_each_ascii_segment(std::string_view text, bool words_only, Each&& each) {
  using namespace ascii_words;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t start = i;
    unsigned char at = class_of(text[i]);
    if ((at & Joins) == 0) {
      // Everything else stands alone, but for a run of spaces and CR LF.
      ++i;
      if (text[start] == ' ') {
        while (i < n && text[i] == ' ') ++i;
      } else if (text[start] == '\r' && i < n && text[i] == '\n') {
        ++i;
      }
      if (!words_only) {
        if (auto ok = each(start, i - start); !ok) return ok;
      }
      continue;
    }
    unsigned char seen = at;
    ++i;
    while (true) {
      // Most characters of a word join it: the run is taken before anything else is asked,
      // its lower-case letters eight at a time.
      while (i + 8 <= n) {
        const std::size_t letters = lower_case_letters(text.data() + i);
        i += letters;
        if (letters != 0) seen |= kClasses['a'];
        if (letters != 8) break;
      }
      unsigned char next = 0;
      while (i < n && ((next = class_of(text[i])) & Joins) != 0) {
        seen |= next;
        ++i;
      }
      if (i + 1 >= n) break;
      // A letter, '.' or '\'' and a letter; a digit, '.', '\'', ',' or ';' and a digit.
      const unsigned char last = class_of(text[i - 1]) & ClassMask;
      if (last != Letter && last != Numeric) break;
      const unsigned char after = class_of(text[i + 1]);
      const unsigned char mid = next & ClassMask;
      const bool mid_ok = mid == MidNumLet || (mid == MidNum && last == Numeric);
      if (!mid_ok || (after & ClassMask) != last) break;
      seen |= after;
      i += 2;
    }
    if ((seen & Alnum) != 0 || !words_only) {
      if (auto ok = each(start, i - start); !ok) return ok;
    }
  }
  return {};
}

}  // namespace keldorn::sql
