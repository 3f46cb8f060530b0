#include "keldorn-mem/hex.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keldorn::mem {

namespace {

// Both digits of every byte value, so each byte is one two-byte copy.
constexpr std::array<char, 512> kPairs = [] {
  constexpr char kDigits[] = "0123456789abcdef";
  std::array<char, 512> pairs{};
  for (std::size_t b = 0; b < 256; ++b) {
    pairs[2 * b] = kDigits[b >> 4];
    pairs[2 * b + 1] = kDigits[b & 0xF];
  }
  return pairs;
}();

#if defined(__SSE2__)
// The digit of each nibble of one lane: '0' + n, and 39 more ('a' - '0' - 10) above 9.
__m128i nibble_digits(__m128i nibbles) {
  const __m128i above_nine = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
  return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')),
                      _mm_and_si128(above_nine, _mm_set1_epi8(39)));
}
#endif

}  // namespace

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  lower_hex_into(bytes, out.data());
  return out;
}

void lower_hex_into(std::span<const std::uint8_t> bytes, char* out) {
  char* at = out;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Every digest the engine stores or compares comes through here, a keyed replay
  // two of them: sixteen bytes at a time, their nibbles split and interleaved high
  // first, then made digits.
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  for (; i + 16 <= bytes.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), low_nibble);
    const __m128i low = _mm_and_si128(v, low_nibble);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), nibble_digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16),
                     nibble_digits(_mm_unpackhi_epi8(high, low)));
    at += 32;
  }
#endif
  for (; i < bytes.size(); ++i) {
    std::memcpy(at, kPairs.data() + 2 * bytes[i], 2);
    at += 2;
  }
}

}  // namespace keldorn::mem
