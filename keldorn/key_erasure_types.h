// The items of a batched erasure of atom keys: what the caller asks to erase and the
// receipt for each key that the batch destroyed.
#pragma once

#include <cstdint>

namespace keldorn {

struct TombstoneRequest {
  std::uint64_t atom_id = 0;
  std::uint32_t slot = 0;
  // The generation of the atom's live key as the caller recorded it.
  std::uint64_t generation = 0;
};

struct TombstoneReceipt {
  std::uint64_t atom_id = 0;
  std::uint64_t previous_generation = 0;
  std::uint32_t slot = 0;
  // The tombstone's generation, previous + 1.
  std::uint64_t generation = 0;

  friend bool operator==(const TombstoneReceipt&, const TombstoneReceipt&) = default;
};

}  // namespace keldorn
