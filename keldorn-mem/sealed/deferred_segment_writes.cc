/*
 * Keeps a list of region names on the engine and later works through it: defer_segment_write adds
 * a name, write_deferred_segments takes the whole list and runs write_one for each name. The
 * region is looked up again at that point, since only its name was noted.
 */
#include "keldorn-mem/sealed/deferred_segment_writes.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/region_session.h"
#include "keldorn-mem/records/upkeep_read_scope.h"
#include "keldorn-mem/sealed/sealed_segment_write.h"

namespace keldorn::mem {

namespace {

MemoryResult<bool> write_one(MemoryEngine& engine, const std::string& name) {
  auto region = lookup_region(engine, name);
  if (!region) return std::unexpected(std::move(region.error()));
  if (!region->encrypted()) return false;
  auto stage = open_region_stage(engine, name, *region, StageForm::Span);
  if (!stage) return std::unexpected(std::move(stage.error()));
  // Declared after the stage, so the read scope ends before the stage does.
  UpkeepReadScope upkeep;
  return stage->settle(
      persist_sealed_segment(*stage->span(), stage->connection(), *region, nullptr));
}

}  // namespace

void defer_segment_write(MemoryEngine& engine, std::string_view name) {
  engine.with_pending_segments([&](std::vector<std::string>& pending) {
    if (std::find(pending.begin(), pending.end(), name) == pending.end()) {
      pending.emplace_back(name);
    }
  });
}

std::size_t write_deferred_segments(MemoryEngine& engine) {
  std::vector<std::string> pending =
      engine.with_pending_segments([](std::vector<std::string>& noted) {
        // Swapping the list out lets the slow writes run outside the callback; a name noted
        // meanwhile waits for the next call.
        std::vector<std::string> taken;
        taken.swap(noted);
        return taken;
      });
  std::size_t stored = 0;
  for (const std::string& name : pending) {
    // A failed region is not noted again, and the loop goes on with the rest.
    auto written = write_one(engine, name);
    if (!written) {
      std::fprintf(stderr, "keldorn-mem: sealed ANN segment for region '%s' not persisted: %s\n",
                   name.c_str(), written.error().message().c_str());
    } else if (*written) {
      ++stored;
    }
  }
  return stored;
}

}  // namespace keldorn::mem
