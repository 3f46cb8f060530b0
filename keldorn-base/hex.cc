#include "keldorn-base/hex.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keldorn::base {

namespace {

#if defined(__SSE2__)
// The digit of each nibble of one lane: '0' + n, and `letter_gap` more above 9 (the
// distance from '9' + 1 to the first letter of the case).
__m128i nibble_digits(__m128i nibbles, __m128i letter_gap) {
  const __m128i above_nine = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
  return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')),
                      _mm_and_si128(above_nine, letter_gap));
}
#endif

}  // namespace

void write_hex(std::span<const std::uint8_t> bytes, HexCase letters, char* out) {
  char* at = out;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Every digest the memory engine stores or compares comes through here, a keyed
  // replay two of them: sixteen bytes at a time, their nibbles split and interleaved
  // high first, then made digits.
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  const __m128i letter_gap = _mm_set1_epi8(static_cast<char>(hex_digit(10, letters) - '0' - 10));
  for (; i + 16 <= bytes.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), low_nibble);
    const __m128i low = _mm_and_si128(v, low_nibble);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                     nibble_digits(_mm_unpacklo_epi8(high, low), letter_gap));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16),
                     nibble_digits(_mm_unpackhi_epi8(high, low), letter_gap));
    at += 32;
  }
#endif
  for (; i < bytes.size(); ++i) {
    *at++ = hex_digit(bytes[i] >> 4, letters);
    *at++ = hex_digit(bytes[i] & 0xF, letters);
  }
}

void append_hex(std::string& out, std::span<const std::uint8_t> bytes, HexCase letters) {
  const std::size_t at = out.size();
  out.resize(at + bytes.size() * 2);
  write_hex(bytes, letters, out.data() + at);
}

std::string to_hex(std::span<const std::uint8_t> bytes, HexCase letters) {
  std::string out;
  append_hex(out, bytes, letters);
  return out;
}

}  // namespace keldorn::base
