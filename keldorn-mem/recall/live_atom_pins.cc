/*
 * Narrows a list of atom ids to those still live, pins them, and returns the pins with the live
 * ids so that callers can drop the rest.
 */
#include "keldorn-mem/recall/live_atom_pins.h"

#include <fmt/format.h>

#include <vector>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atom_liveness.h"
#include "keldorn-mem/engine/region_session.h"
#include "keldorn-mem/records/hit_orderings.h"

namespace keldorn::mem {

MemoryResult<LiveAtomPins> pin_live_atoms(MemoryEngine& engine, std::string_view name,
                                          const Region& region,
                                          std::span<const std::int64_t> listed) {
  if (listed.empty()) return LiveAtomPins{};
  const std::vector<std::int64_t> ids = sorted_unique_ids(listed);
  // The ids are sorted, so testing the first covers them all: 7, -1, 7 becomes -1, 7 and is
  // refused. The cast to unsigned below depends on this.
  if (ids.front() < 0) {
    return std::unexpected(
        MemoryError::text(fmt::format("atom id {} cannot name an atom key", ids.front())));
  }
  ASSIGN_OR_RETURN(auto stage, open_region_stage(engine, name, region, StageForm::Span));
  auto pin = [&]() -> MemoryResult<LiveAtomPins> {
    ASSIGN_OR_RETURN(auto live, atom_liveness(engine, region)
                                    .live_atoms_among(stage.connection(), region.atoms_table,
                                                      region.region_id, ids, now_micros()));
    LiveAtomPins out;
    std::vector<std::uint64_t> pinned;
    pinned.reserve(live.size());
    for (std::int64_t id : live) {
      out.live.insert(id);
      pinned.push_back(static_cast<std::uint64_t>(id));
    }
    // Pinned before the stage is settled, so the liveness answer and the pins belong to the same
    // stage.
    out.pins = engine.database().pin_in_use_many(pinned);
    return out;
  };
  return stage.settle(pin());
}

}  // namespace keldorn::mem
