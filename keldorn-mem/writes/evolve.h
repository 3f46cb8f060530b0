// Evolve: one atom's similar_to neighbourhood and stored importance recomputed. It reads
// the atom's embedding, access count and age (read_atom_stats), finds its nearest atoms
// by a vector-only recall on that embedding, and then, in one write transaction
// (evolve_atom), replaces the similar_to edges that its earlier evolves created (and
// only those: memory_similarity_edges records them) with one edge per neighbour,
// records the atom's similarity policy and writes its score. The region stays pinned
// for the whole call; the search holds no lock; the write holds the engine's session
// and write locks from before its connection opens until it closes, and empties the
// region's cached sealed search state. Runs on the calling thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-mem/writes/evolve_plan.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {

struct AtomStats {
  std::vector<float> embedding;
  // A negative stored count reads as 0.
  std::int64_t access_count = 0;
  // Microseconds since 1970.
  std::int64_t created_at = 0;
};

// The stats of a live atom of the region (on an encrypted region its key still live and
// its seal opened), else AtomNotLive; runs on the caller's connection.
MemoryResult<AtomStats> read_atom_stats(Database& database, sql::Connection& conn,
                                        std::string_view name, const Region& region,
                                        std::int64_t atom_id);

// What evolve records beside the edges: the policy of the neighbourhood and the score.
struct EvolvePolicy {
  std::span<const std::string> kinds;
  std::uint64_t neighbors = 0;
  float max_distance = 0.0f;
  float score = 0.0f;
};

// The transactional core, on a connection with no open transaction: the source and
// every target must be live; returns the number of edges written (a similar_to edge
// that exists without being evolve's own is kept and not counted). Any failure rolls
// back and leaves edges, records, policy and score as they were.
MemoryResult<std::uint64_t> evolve_atom(sql::Connection& conn, MemoryEngine& engine,
                                        std::string_view name, const Region& region,
                                        std::int64_t source, std::span<const SimilarityEdge> edges,
                                        CancelFlag flag, const EvolvePolicy& policy);

struct EvolveOutcome {
  std::uint64_t links_added = 0;
  float importance = 0.0f;
};

// The whole evolve of `atom_id` with at most `neighbors` links to atoms within
// `max_distance` (the caller has checked both), under the request's cancellation flag.
MemoryResult<EvolveOutcome> evolve(MemoryEngine& engine, std::string_view region_name,
                                   std::int64_t atom_id, std::uint64_t neighbors,
                                   float max_distance);

}  // namespace keldorn::mem
