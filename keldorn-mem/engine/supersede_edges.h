// The supersedes edges of memory_edges as one committed state of that table left them,
// by target, kept beside a region's index while the table is unchanged (an encrypted
// region's sealed ANN entry, a plaintext region's entry slot): a recall then looks its
// candidates up instead of reading the edges each time, and judges only the sources of
// the edges into them. memory_edges is keyed by its source, so no key reaches a target;
// the one read is a scan of the edge rows alone, which a recall runs in a passing read
// scope (what it reads is released before its candidates are returned). Immutable once
// made; any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn/database.h"

namespace keldorn::mem {

// A (target, source) pair.
using SupersedeEdge = std::pair<std::int64_t, std::int64_t>;

struct SupersedeEdges {
  // The identity of memory_edges before the read: a later commit gives another, so
  // edges kept under this one are never taken for a newer state.
  AtomsTableIdentity edges_table;
  // Ascending.
  std::vector<SupersedeEdge> by_target;

  // The edges into `target`.
  std::span<const SupersedeEdge> into(std::int64_t target) const;
  // The edges into any of `targets`, in the order of `targets`.
  std::vector<SupersedeEdge> into_any(std::span<const std::int64_t> targets) const;
};

// Every supersedes edge whose target `keep` accepts, read in one statement.
MemoryResult<SupersedeEdges> read_supersede_edges(sql::Connection& conn,
                                                  const AtomsTableIdentity& edges_table,
                                                  const std::function<bool(std::int64_t)>& keep);

// The edges the slot keeps while memory_edges is still as they were read, else every
// supersedes edge, read now and kept in the slot for the recalls after (its kept share
// starting again at 1).
MemoryResult<std::shared_ptr<const SupersedeEdges>> kept_supersede_edges(Database& db,
                                                                         sql::Connection& conn,
                                                                         SupersedeEdgesSlot& slot);

// Whether each source a recall asked about is a live atom of its region; a source is
// judged once per recall while the state it was judged in holds.
using JudgedSources = std::unordered_map<std::int64_t, bool>;

// Until when each source read is a live atom of the region, while the atoms table is
// the one `atoms_table` names: the microsecond its atom expires, INT64_MAX for one that
// does not, INT64_MIN for an id that is no atom of the region. Live at `now` while
// `now` is before it.
struct SourceLifetimes {
  AtomsTableIdentity atoms_table;
  std::unordered_map<std::int64_t, std::int64_t> live_until;
};

// The sources of `edges` that `judged` does not hold, ascending, each once.
std::vector<std::int64_t> unjudged_sources(std::span<const SupersedeEdge> edges,
                                           const JudgedSources& judged);

// The targets of `edges` whose source `judged` holds live.
std::unordered_set<std::int64_t> superseded_targets(std::span<const SupersedeEdge> edges,
                                                    const JudgedSources& judged);

}  // namespace keldorn::mem
