#include "keldorn-base/utf8.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keldorn::base {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* end = p + bytes.size();
#if defined(__SSE2__)
  // A text all ASCII, the common case, is told by one pass of sixteen-byte ORs, the
  // last sixteen bytes read whole even where they overlap the ones before.
  if (bytes.size() >= 16) {
    auto sixteen = [](const std::uint8_t* at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    __m128i high = sixteen(end - 16);
    for (const std::uint8_t* at = p; end - at >= 16; at += 16) {
      high = _mm_or_si128(high, sixteen(at));
    }
    if (_mm_movemask_epi8(high) == 0) return true;
  }
#endif
  while (p < end) {
    // ASCII runs are the common case: skip sixteen bytes at a time, then eight.
#if defined(__SSE2__)
    if (end - p >= 16 &&
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) == 0) {
      p += 16;
      continue;
    }
#endif
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    const Utf8Step step = utf8_step(p, end);
    if (!step.valid) return false;
    p += step.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes, Utf8Replacement replacement) {
  // Stored names and texts are almost always valid: one check, then one copy.
  if (is_valid_utf8(bytes)) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::string out;
  out.reserve(bytes.size());
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* end = p + bytes.size();
  while (p < end) {
    const Utf8Step step = utf8_step(p, end);
    if (step.valid) {
      out.append(reinterpret_cast<const char*>(p), step.length);
      p += step.length;
      continue;
    }
    out += "\xEF\xBF\xBD";
    if (replacement == Utf8Replacement::MaximalSubpart) {
      p += step.length;
      continue;
    }
    const std::size_t announced = utf8_shape_length(*p);
    ++p;
    for (std::size_t i = 1; i < announced && p < end && is_utf8_continuation(*p); ++i) ++p;
  }
  return out;
}

}  // namespace keldorn::base
