// The database's two pin maps, one of regions and one of atoms, as the key erasures
// check them: a pinned id refuses its erasure and nothing else.
#pragma once

#include "keldorn/key_erasure.h"
#include "keldorn/pin_map.h"

namespace keldorn {

class DatabasePins final : public ErasurePins {
 public:
  PinMap regions;
  PinMap atoms;

  std::optional<std::uint64_t> first_pinned_atom(
      std::span<const std::uint64_t> atom_ids) const override {
    return atoms.first_pinned(atom_ids);
  }
  bool region_pinned(std::uint64_t region_id) const override { return regions.pinned(region_id); }
};

}  // namespace keldorn
