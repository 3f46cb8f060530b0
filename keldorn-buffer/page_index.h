// The hash index of the page cache: page key (the page's file offset) to entry number.
// Open addressing with linear probing over a table sized once for the cache's capacity
// at a load of at most one half, so a lookup touches one or two cache lines and nothing
// is ever rehashed or allocated after creation. Key 0 marks an empty slot; page keys
// are file offsets of at least 512 and never 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keldorn::buffer {

class PageIndex {
 public:
  static constexpr std::size_t kNotFound = ~std::size_t{0};

  // An empty index that holds up to `capacity` keys.
  explicit PageIndex(std::size_t capacity);

  // The entry number of `key`, or kNotFound.
  std::size_t find(std::uint64_t key) const {
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.key == key) return s.entry;
      if (s.key == 0) return kNotFound;
    }
  }

  // Starts loading the slot where the search for `key` begins; reads nothing.
  void prefetch(std::uint64_t key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(key)]);
  }

  // `key` must be absent and non-zero, and the index below its capacity.
  void insert(std::uint64_t key, std::size_t entry);
  // Removes `key` if present.
  void erase(std::uint64_t key);

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::size_t entry = 0;
  };

  std::size_t home(std::uint64_t key) const {
    // Fibonacci hashing: page offsets differ in their middle bits, the multiply spreads
    // them into the top bits that pick the slot.
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
};

}  // namespace keldorn::buffer
