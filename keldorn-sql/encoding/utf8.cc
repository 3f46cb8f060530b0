/*
 * Walks bytes from front to back, one sequence at a time, to check them as UTF-8 or to turn them
 * into valid text. Both walks take their rules from utf8_lead; the check stops at the first bad
 * sequence, while the lossy decode replaces it and carries on.
 */
#include "keldorn-sql/encoding/utf8.h"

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
    std::uint8_t c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    const Utf8Lead lead = utf8_lead(c);
    const std::size_t need = lead.continuation_bytes;
    if (need == 0) return false;
    // The lead byte counts too: a sequence needs need + 1 bytes, so E2 82 at the end, with 2 left
    // and need 2, is cut short.
    if (static_cast<std::size_t>(end - p) <= need) return false;
    if (p[1] < lead.first_lo || p[1] > lead.first_hi) return false;
    for (std::size_t i = 2; i <= need; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += need + 1;
  }
  return true;
}

namespace {

// Length of the valid sequence starting at p, or 0 with `bad` set to the length of the
// maximal invalid subpart there (at least 1).
std::size_t valid_sequence(const std::uint8_t* p, const std::uint8_t* end, std::size_t& bad) {
  std::uint8_t c = *p;
  if (c < 0x80) return 1;
  const Utf8Lead lead = utf8_lead(c);
  const std::size_t need = lead.continuation_bytes;
  if (need == 0) {
    bad = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (p + i >= end) break;
    std::uint8_t low = i == 1 ? lead.first_lo : 0x80;
    std::uint8_t high = i == 1 ? lead.first_hi : 0xBF;
    if (p[i] < low || p[i] > high) break;
  }
  if (i > need) return need + 1;
  // i counts the bytes that fitted, lead included. E2 82 41 stops at i = 2, so two bytes become
  // one U+FFFD and the 41 is read afresh as "A".
  bad = i;
  return 0;
}

}  // namespace

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* end = p + bytes.size();
  while (p < end) {
    std::size_t bad = 0;
    std::size_t n = valid_sequence(p, end, bad);
    if (n > 0) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      out += "\xEF\xBF\xBD";
      p += bad;
    }
  }
  return out;
}

}  // namespace keldorn::sql
