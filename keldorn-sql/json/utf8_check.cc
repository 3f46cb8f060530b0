/*
 * Finds the first UTF-8 error by skipping ASCII in eight-byte words and stepping through the rest
 * one sequence at a time.
 */
#include "keldorn-sql/json/utf8_check.h"

#include <fmt/format.h>

#include <cstdint>

#include "keldorn-base/utf8.h"

namespace keldorn::sql {

std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      __builtin_memcpy(&w, s + i, 8);
      // A set top bit marks a non-ASCII byte; i stays at the start of this word.
      if ((w & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    // With 16 ASCII bytes the word loop ends at i = 16, leaving nothing to step over.
    if (i >= n) break;
    const base::Utf8Step step = base::utf8_step(s + i, s + n);
    if (step.cut_off) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    if (!step.valid) {
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", step.length, i);
    }
    i += step.length;
  }
  return std::nullopt;
}

}  // namespace keldorn::sql
