// What an erasure of atoms removed: the rows of the region's atoms table and, on an
// encrypted region, each atom key slot it tombstoned (cryptographic erasure). A
// plaintext erasure tombstones nothing, so its list is empty.
#pragma once

#include <cstdint>
#include <vector>

namespace keldorn::mem {

// One tombstoned atom key slot; new_generation is always above old_generation, the one
// the atom's row recorded.
struct ErasedSlot {
  std::int64_t atom_id = 0;
  std::uint64_t old_generation = 0;
  std::uint64_t new_generation = 0;
  std::uint32_t slot = 0;
  friend bool operator==(const ErasedSlot&, const ErasedSlot&) = default;
};

struct ForgetOutcome {
  std::uint64_t rows_deleted = 0;
  // In the order of the atoms' key rows.
  std::vector<ErasedSlot> erased_slots;
};

}  // namespace keldorn::mem
