#include "keldorn-sql/types/utf8.h"

#include <cstring>

namespace keldorn::sql {

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* end = p + bytes.size();
  while (p < end) {
    // ASCII runs are the common case: skip eight bytes at a time.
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

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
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
    } else {
      out += "\xEF\xBF\xBD";
    }
    p += step.length;
  }
  return out;
}

}  // namespace keldorn::sql
