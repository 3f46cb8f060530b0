/*
 * Expands a 64-bit seed into four state words, advances them once per raw draw, and reduces raw
 * draws to a bounded range without bias.
 */
#include "lorix-ann/seeded_generator.h"

namespace keldorn::lorix_ann {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}

}  // namespace

SeededGenerator SeededGenerator::from_seed(std::uint64_t seed) {
  std::array<std::uint64_t, 4> state{};
  std::uint64_t x = seed;
  for (auto& word : state) {
    x += kGoldenGamma;
    word = splitmix64_mix(x);
  }
  return SeededGenerator(state);
}

std::uint64_t SeededGenerator::next() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

std::uint64_t SeededGenerator::uniform(std::uint64_t bound) {
  unsigned __int128 m = static_cast<unsigned __int128>(next()) * bound;
  auto low = static_cast<std::uint64_t>(m);
  if (low < bound) {
    // This is 2^64 mod bound, the number of low halves to reject so that each result is equally
    // likely. For bound 3 it is 1, so only low == 0 draws again.
    const std::uint64_t threshold = (0 - bound) % bound;
    while (low < threshold) {
      m = static_cast<unsigned __int128>(next()) * bound;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::uint64_t>(m >> 64);
}

}  // namespace keldorn::lorix_ann
