// One kept entry of a compiled statement's stage, valid for one commit generation. The
// first run of a generation declines (the caller runs the interpreted path), so a
// statement run once between writes builds nothing; a later run builds the entry and
// keeps it when the builder says it is small enough, else the rest of that generation
// declines too. The lock is held from the lookup through the build; entries are
// immutable and shared, so a run keeps the entry it took when another replaces it, and a
// failed build leaves the slot as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

template <class Entry>
struct GenerationCache {
  // What a build made: the entry for this run (none to decline it) and whether to keep it.
  struct Built {
    std::shared_ptr<const Entry> entry;
    bool keep = false;
  };

  std::mutex mutex;
  std::shared_ptr<const Entry> entry;
  // The generation of the last run that declined.
  std::optional<std::uint64_t> declined_generation;
  // The generation of the last build that held more than is kept.
  std::optional<std::uint64_t> too_large_generation;

  // The entry of `generation`, or none when this run declines. `build` () ->
  // SqlResult<Built> runs under the lock.
  template <class Build>
  SqlResult<std::shared_ptr<const Entry>> take(std::uint64_t generation, Build&& build) {
    std::lock_guard lock(mutex);
    if (entry && entry->generation == generation) return entry;
    if (too_large_generation == generation || declined_generation != generation) {
      declined_generation = generation;
      return nullptr;
    }
    SqlResult<Built> built = build();
    if (!built) return std::unexpected(std::move(built.error()));
    if (built->keep) {
      entry = built->entry;
    } else {
      too_large_generation = generation;
    }
    return std::move(built->entry);
  }
};

}  // namespace keldorn::sql
