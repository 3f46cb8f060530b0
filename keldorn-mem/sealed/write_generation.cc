/*
 * Carries recall's cached sealed state across the engine's own write by matching its stamp against
 * the counter value fetched just before the increment.
 */
#include "keldorn-mem/sealed/write_generation.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "keldorn-mem/engine/atoms_table_identity.h"

namespace keldorn::mem {

void bump_write_generation(MemoryEngine& engine, const Region& region) {
  if (!region.encrypted()) return;
  std::uint64_t before = engine.locks().write_counter.fetch_add(1);
  auto identity = require_atoms_table(engine.database(), region.atoms_table);
  // Declared outside the locked block so that a dropped state is destroyed only after the lock is
  // released.
  std::unique_ptr<SealedCacheState> dropped;
  {
    std::unique_lock guard(region.sealed_cache->lock);
    auto& state = region.sealed_cache->state;
    if (state && state->write_stamp == before) {
      if (identity) {
        state->write_stamp = before + 1;
        state->table = *identity;
      } else {
        dropped = std::move(state);
      }
    }
  }
}

}  // namespace keldorn::mem
