// The memory graph of one region as graph_walk.h reads it: which of a list of atoms are
// live atoms of the region (engine/atom_liveness.h), and the outgoing edges of one atom. Every
// statement runs on the stage's connection; now is read once per source, at its
// creation. Used on the thread that owns the connection.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mem/engine/atom_liveness.h"
#include "keldorn-mem/reads/graph_walk.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {

class RegionGraphSource {
 public:
  using Error = MemoryError;

  RegionGraphSource(sql::Connection& connection, const Region& region, AtomLiveness liveness);

  MemoryResult<std::vector<std::int64_t>> live_atoms(std::span<const std::int64_t> ids);
  MemoryResult<std::vector<GraphEdge>> edges_from(std::int64_t src, std::uint64_t limit);

  MemoryError interrupted() { return interrupted_error(); }
  MemoryError work_limit(std::string_view name, std::uint64_t limit) {
    return MemoryError::work_limit_exceeded(limit, name);
  }
  MemoryError link_cycle(std::int64_t src, std::int64_t dst) {
    return MemoryError::link_cycle(src, dst);
  }
  MemoryError message(std::string text) { return MemoryError::text(std::move(text)); }

 private:
  sql::Connection& connection_;
  std::string atoms_table_;
  std::int64_t region_id_;
  AtomLiveness liveness_;
  std::int64_t now_;
};

}  // namespace keldorn::mem
