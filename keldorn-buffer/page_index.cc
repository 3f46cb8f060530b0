#include "keldorn-buffer/page_index.h"

#include <algorithm>
#include <bit>

namespace keldorn::buffer {

PageIndex::PageIndex(std::size_t capacity) {
  const std::size_t size = std::bit_ceil(std::max<std::size_t>(capacity * 2, 2));
  slots_.resize(size);
  mask_ = size - 1;
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
}

void PageIndex::insert(std::uint64_t key, std::size_t entry) {
  std::size_t i = home(key);
  while (slots_[i].key != 0) i = (i + 1) & mask_;
  slots_[i] = Slot{key, entry};
}

void PageIndex::erase(std::uint64_t key) {
  std::size_t i = home(key);
  while (slots_[i].key != key) {
    if (slots_[i].key == 0) return;
    i = (i + 1) & mask_;
  }
  // Backward-shift deletion: pull later members of the probe run into the hole so that
  // no lookup ever stops early at it, and no tombstones build up.
  std::size_t hole = i;
  for (std::size_t j = (i + 1) & mask_; slots_[j].key != 0; j = (j + 1) & mask_) {
    const std::size_t want = home(slots_[j].key);
    // Slot j may move to the hole only when its home is not inside (hole, j].
    const bool home_in_between = hole < j ? (want > hole && want <= j) : (want > hole || want <= j);
    if (!home_in_between) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = Slot{};
}

}  // namespace keldorn::buffer
