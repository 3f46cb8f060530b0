#include "keldorn-base/ascii.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace keldorn::base {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Flips bit 0x20 of every ASCII byte in [first, last] eight bytes at a time: each
// byte's low seven bits plus a bias sets its high bit from a threshold on, and no
// carry crosses into the next byte because the sums stay below 0x100.
std::string flip_ascii_case(std::string_view text, unsigned char first, unsigned char last) {
  std::string out(text);
  const std::uint64_t from = kOnes * (0x80 - first);
  const std::uint64_t past = kOnes * (0x80 - last - 1);
  char* p = out.data();
  std::size_t i = 0;
  for (; i + 8 <= out.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t low = w & ~kHighBits;
    const std::uint64_t in_range = (low + from) & ~(low + past) & ~w & kHighBits;
    w ^= in_range >> 2;
    std::memcpy(p + i, &w, 8);
  }
  for (; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b >= first && b <= last) p[i] = static_cast<char>(b ^ 0x20);
  }
  return out;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  return flip_ascii_case(text, 'A', 'Z');
}

std::string ascii_upper(std::string_view text) {
  return flip_ascii_case(text, 'a', 'z');
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool has_ascii_upper(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace keldorn::base
