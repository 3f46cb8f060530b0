// The supersedes edges of memory_edges as one committed state of that table left them,
// by target, kept beside a region's sealed ANN entry while the table is unchanged: a
// recall's windows then look their hits up instead of reading the edges each time.
// memory_edges is keyed by its source, so no key reaches a target; the one read is a
// scan of the edge rows alone, under a passing read scope (what it reads is released
// before the recall's window is returned). Immutable once made; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {

struct SupersedeEdges {
  // The identity of memory_edges before the read: a later commit gives another, so
  // edges kept under this one are never taken for a newer state.
  AtomsTableIdentity edges_table;
  // (target, source), ascending.
  std::vector<std::pair<std::int64_t, std::int64_t>> by_target;

  // The edges into `target`, as (target, source) pairs.
  std::span<const std::pair<std::int64_t, std::int64_t>> into(std::int64_t target) const;
};

// Every supersedes edge whose target `keep` accepts, read in one statement.
MemoryResult<SupersedeEdges> read_supersede_edges(sql::Connection& conn,
                                                  const AtomsTableIdentity& edges_table,
                                                  const std::function<bool(std::int64_t)>& keep);

}  // namespace keldorn::mem
