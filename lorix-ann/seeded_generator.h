// The index's seeded pseudo-random generator: xoshiro256** over a 32-byte state, with a
// bounded draw by multiply-and-reject. Its streams are part of the persisted format (the
// signs of the 1-bit codes are recomputed and compared on load; local graphs and the
// overlay are reproducible from the seed), so neither the generator nor the reduction
// may come from a library whose algorithm is implementation-defined.
#pragma once

#include <array>
#include <cstdint>

namespace keldorn::lorix_ann {

// The SplitMix64 finaliser.
constexpr std::uint64_t splitmix64_mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x;
}

inline constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ULL;

class SeededGenerator {
 public:
  // The state taken as four little-endian words of a 32-byte seed.
  explicit SeededGenerator(const std::array<std::uint64_t, 4>& state) : s_(state) {}
  // A state expanded from one 64-bit seed by the SplitMix64 stream.
  static SeededGenerator from_seed(std::uint64_t seed);

  std::uint64_t next();
  // Uniform in [0, bound); bound > 0.
  std::uint64_t uniform(std::uint64_t bound);

 private:
  std::array<std::uint64_t, 4> s_;
};

// The mixed starting value of a purpose-specific generator: seed + salt + gamma, mixed.
constexpr std::uint64_t mixed_seed(std::uint64_t seed, std::uint64_t salt) {
  return splitmix64_mix(seed + salt + kGoldenGamma);
}

}  // namespace keldorn::lorix_ann
