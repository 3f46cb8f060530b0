/*
 * Runs the graph walk and the row read on one region stage. The walk yields ids with their hops,
 * the ids and the requested kinds become one statement, and each returned row is matched back to
 * its hop by id before the hits are ordered.
 */
#include "keldorn-mem/reads/expansion_reads.h"

#include <fmt/format.h>

#include <unordered_map>
#include <utility>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/region_session.h"
#include "keldorn-mem/reads/atom_rows.h"
#include "keldorn-mem/reads/expansion_read_query.h"
#include "keldorn-mem/reads/graph_walk.h"
#include "keldorn-mem/reads/region_graph_source.h"
#include "keldorn-mem/records/hit_orderings.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/sealed/opened_atom_rows.h"

namespace keldorn::mem {

MemoryResult<std::vector<ProtectedHit>> read_expansion_hits(MemoryEngine& engine,
                                                            std::string_view name,
                                                            const Region& region,
                                                            const ExpansionRequest& request,
                                                            CancelFlag flag) {
  // An encrypted region's atoms are opened under the session lock (span form), so no
  // key is erased between the walk and the opening.
  ASSIGN_OR_RETURN(auto stage, open_region_stage(engine, name, region, read_stage_form(region)));
  // The work sits in a lambda so that its early returns, errors and empty results alike, still
  // pass through stage.settle at the end.
  auto read = [&]() -> MemoryResult<std::vector<ProtectedHit>> {
    // `scope` defaults to null and must be set once there are hits, as it is read from here on.
    if (request.hit_ids.empty() || request.scope->depth == 0) return std::vector<ProtectedHit>{};
    std::vector<std::string_view> edge_kinds;
    // An empty kind list makes the walk follow every edge, whatever its kind.
    for (EdgeKind kind : request.scope->edge_kinds) edge_kinds.push_back(edge_kind_name(kind));
    RegionGraphSource source(stage.connection(), region, atom_liveness(engine, region));
    ASSIGN_OR_RETURN(auto reached, expand_graph(source, request.hit_ids, edge_kinds,
                                                request.scope->depth, request.scope->limit, flag));
    if (reached.empty()) return std::vector<ProtectedHit>{};
    std::vector<std::int64_t> ids;
    std::unordered_map<std::int64_t, std::uint64_t> hops;
    for (const ReachedAtom& atom : reached) {
      ids.push_back(atom.id);
      // The statement has no ORDER BY, so rows may come back in any order and the hop has to be
      // found by id. The walk reports an atom once, so no hop is overwritten.
      hops.emplace(atom.id, atom.hop);
    }
    auto params = expansion_read_params(region.region_id, now_micros(), ids, request.kinds, flag);
    if (!params) return std::unexpected(interrupted_error());
    AtomRows atoms(engine.database(), region,
                   {.payload_filter = request.payload_filter, .unopened = UnopenedSeal::LeftOut});
    // Region and expiry are tested again with a new reading of the clock, so an atom that expired
    // since the walk drops out here.
    const std::string text = fmt::format(
        "SELECT {} FROM {} WHERE region_id = $1 AND id IN ({}) AND (expires_at IS NULL OR "
        "expires_at > $2){}",
        atoms.columns(), region.atoms_table, params->id_list, params->kind_filter);
    auto rows = stage.connection().query(text, params->parameters);
    if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
    TRY(atoms.bind(rows->rows));
    std::vector<GraphHitEntry> entries;
    for (std::size_t i = 0; i < rows->rows.size(); ++i) {
      if (cancel_requested(flag)) return std::unexpected(interrupted_error());
      const sql::Row& row = rows->rows[i];
      // Relies on the id being the first of atoms.columns().
      ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
      auto hop_of = hops.find(id);
      const std::uint64_t hop = hop_of != hops.end() ? hop_of->second : 1;
      ASSIGN_OR_RETURN(auto hit, atoms.atom(i, row));
      // A row can succeed without giving a hit; it is left out and the read goes on, whereas an
      // error ends it.
      if (hit) entries.push_back({hop, std::move(*hit)});
    }
    // Catches a flag raised during the last row, and the case of no rows, where the loop never
    // looks at it.
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    return graph_hit_order(std::move(entries));
  };
  return stage.settle(read());
}

}  // namespace keldorn::mem
