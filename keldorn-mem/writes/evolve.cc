/*
 * Refreshes one atom's similar_to edges, similarity policy and stored score. evolve reads the
 * atom's stats, runs a recall with its embedding, and turns the hits into weighted edges before
 * taking any write lock. write_evolution then takes the session and write locks and calls
 * evolve_atom, whose transaction checks the region and the atoms again, because both may have
 * changed during the search. The table memory_similarity_edges ties one evolve to the next: it
 * marks which edges the next run may delete.
 */
#include "keldorn-mem/writes/evolve.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atom_liveness.h"
#include "keldorn-mem/engine/erasure_hooks.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/region_session.h"
#include "keldorn-mem/engine/write_steps.h"
#include "keldorn-mem/plaintext/plaintext_row_embedding.h"
#include "keldorn-mem/recall/recall.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/sealed/sealed_row_embedding.h"
#include "keldorn-mem/sealed/segment_key_records.h"
#include "keldorn-mem/writes/edge_upsert.h"
#include "keldorn-mem/writes/forget.h"

namespace keldorn::mem {

namespace {

// The caller binds $1 to the atom, $2 to the region and $3 to the current time. An atom whose
// expiry equals the current time already counts as expired.
constexpr std::string_view kLiveAtom =
    "WHERE id = $1 AND region_id = $2 AND (expires_at IS NULL OR expires_at > $3)";

// Runs a statement whose result is not needed and converts an SQL error to a MemoryError, so that
// TRY can pass it on and end the transaction.
MemoryResult<void> run(sql::Connection& conn, std::string_view text,
                       std::span<const sql::Value> params) {
  auto done = conn.execute(text, params);
  if (!done) return std::unexpected(from_sql_error(std::move(done.error())));
  return {};
}

// An empty span gives an empty JSON array, not null; that is what evolve stores, since it passes
// no kinds.
std::string kinds_json(std::span<const std::string> kinds) {
  sql::JsonTree::Array elements;
  elements.reserve(kinds.size());
  for (const std::string& kind : kinds) elements.push_back(sql::JsonTree::string(kind));
  return compact_json(sql::JsonTree::array(std::move(elements)));
}

// Everything of evolve_atom between "BEGIN" and "COMMIT".
MemoryResult<std::uint64_t> evolve_in_transaction(sql::Connection& conn, MemoryEngine& engine,
                                                  std::string_view name, const Region& region,
                                                  std::int64_t source,
                                                  std::span<const SimilarityEdge> edges,
                                                  CancelFlag flag, const EvolvePolicy& policy) {
  // The ordered map finds duplicate destinations and also yields the ids ascending, which the list
  // of involved atoms below relies on.
  std::map<std::int64_t, float> targets;
  for (const SimilarityEdge& edge : edges) {
    TRY(check_cancelled(flag));
    // Weights and ids are checked before the first statement, so a bad edge list is refused with
    // no row touched.
    if (!std::isfinite(edge.weight)) {
      return std::unexpected(MemoryError::text("edge weight must be finite"));
    }
    if (edge.dst == source) return std::unexpected(MemoryError::link_cycle(source, source));
    // emplace keeps the first entry and reports false for a repeated id; the call fails instead of
    // choosing between two weights.
    if (!targets.emplace(edge.dst, edge.weight).second) {
      return std::unexpected(
          MemoryError::text(fmt::format("duplicate destination atom {}", edge.dst)));
    }
  }
  std::vector<std::int64_t> involved;
  involved.reserve(targets.size() + 1);
  for (const auto& [dst, weight] : targets) involved.push_back(dst);
  // Inserting at the upper bound keeps the list ascending: targets 3 and 9 with source 5 give 3,
  // 5, 9. The source cannot appear twice, because an edge to itself was refused above.
  involved.insert(std::upper_bound(involved.begin(), involved.end(), source), source);
  TRY(check_cancelled(flag));
  TRY(revalidate_region(engine, conn, region, name));
  // Only success or failure matters here: the source and the targets must still be live at the
  // time of the write, not just when the search found them.
  TRY(select_live_atom_keys(engine, conn, region, name, involved));

  const sql::Value src = sql::Value::integer(source);
  auto owned =
      conn.query("SELECT dst_id FROM memory_similarity_edges WHERE src_id = $1", {&src, 1});
  if (!owned) return std::unexpected(from_sql_error(std::move(owned.error())));
  // The set is not kept. The call still stops the transaction before the deletes if a recorded id
  // is not an integer or the flag is set.
  TRY(collect_row_id_set(owned->rows, flag));
  // The edges must go before their records, because the subquery reads the records. In the reverse
  // order the old edges would stay, and later runs would take them for links made by other means.
  TRY(run(conn,
          "DELETE FROM memory_edges WHERE src_id = $1 AND kind = 'similar_to' AND dst_id IN "
          "(SELECT dst_id FROM memory_similarity_edges WHERE src_id = $1)",
          {&src, 1}));
  TRY(run(conn, "DELETE FROM memory_similarity_edges WHERE src_id = $1", {&src, 1}));

  std::uint64_t links_added = 0;
  for (const auto& [dst, weight] : targets) {
    TRY(check_cancelled(flag));
    const std::array<sql::Value, 2> pair = {src, sql::Value::integer(dst)};
    // The edges recorded as evolve's own are deleted by now, so a similar_to row found here came
    // from elsewhere.
    auto existing = conn.query(
        "SELECT 1 FROM memory_edges WHERE src_id = $1 AND dst_id = $2 AND kind = 'similar_to' "
        "LIMIT 1",
        pair);
    if (!existing) return std::unexpected(from_sql_error(std::move(existing.error())));
    // An edge made by other means (a link) stays as it is and stays the linker's.
    if (!existing->rows.empty()) continue;
    TRY(upsert_similarity_edge(conn, source, dst, weight, nullptr));
    // Without this record the next evolve could not recognise the edge as its own and would leave
    // it in place.
    TRY(run(conn, "INSERT INTO memory_similarity_edges (src_id, dst_id) VALUES ($1, $2)", pair));
    ++links_added;
  }
  TRY(check_cancelled(flag));

  // A count above 2^63 - 1 would turn negative in the cast below. Failing here also rolls back the
  // edges written above.
  if (policy.neighbors > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(MemoryError::text("similarity neighbor count is out of range"));
  }
  const std::array<sql::Value, 5> policy_row = {
      sql::Value::integer(region.region_id), src,
      sql::Value::integer(static_cast<std::int64_t>(policy.neighbors)),
      sql::Value::real(static_cast<double>(policy.max_distance)),
      sql::Value::text(kinds_json(policy.kinds))};
  // The conflict key is src_id alone, so an atom has one policy row and a later evolve overwrites
  // it.
  TRY(run(conn,
          "INSERT INTO memory_similarity_policies (region_id, src_id, neighbors, "
          "max_distance, kinds) VALUES ($1, $2, $3, $4, $5) ON CONFLICT (src_id) DO UPDATE "
          "SET region_id = $1, neighbors = $3, max_distance = $4, kinds = $5",
          policy_row));
  const std::array<sql::Value, 3> score = {sql::Value::real(static_cast<double>(policy.score)), src,
                                           sql::Value::integer(region.region_id)};
  TRY(run(
      conn,
      fmt::format("UPDATE {} SET score = $1 WHERE id = $2 AND region_id = $3", region.atoms_table),
      score));
  TRY(check_cancelled(flag));
  return links_added;
}

MemoryResult<AtomStats> read_source(MemoryEngine& engine, std::string_view name,
                                    const Region& region, std::int64_t atom_id) {
  // The stage is local to this function, so it ends before evolve starts its recall. The result of
  // the read, error included, passes through settle.
  ASSIGN_OR_RETURN(auto stage, open_region_stage(engine, name, region, read_stage_form(region)));
  return stage.settle(
      read_atom_stats(engine.database(), stage.connection(), name, region, atom_id));
}

// The write of evolve under both locks on a connection of its own.
MemoryResult<std::uint64_t> write_evolution(MemoryEngine& engine, std::string_view name,
                                            const Region& region, std::int64_t atom_id,
                                            std::span<const SimilarityEdge> edges, CancelFlag flag,
                                            const EvolvePolicy& policy) {
  // The lock is declared before the connection, so on an early return the connection is destroyed
  // first, while the locks are still held.
  DatabaseHandle session = engine.lock_session(/*with_write_lock=*/true);
  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  TRY(check_cancelled(flag));
  if (region.encrypted()) {
    // Both steps come before evolve_atom opens its transaction, so a rollback there does not undo
    // them.
    engine.locks().write_counter.fetch_add(1);
    TRY(drop_sealed_ann_segment(session, *conn, region.region_id, region.atoms_table));
  }
  auto written = evolve_atom(*conn, engine, name, region, atom_id, edges, flag, policy);
  if (!written) {
    // The error itself is returned unchanged; its kind only decides whether the region handle is
    // retired, which happens while the session lock is held.
    retire_region_on_not_found(engine, name, region.region_id, written.error().kind(), session);
    return written;
  }
  // Reached only when the transaction succeeded; a failed write returns above and leaves the
  // cached state alone.
  retire_sealed_cache(*region.sealed_cache, session);
  conn->close();
  return written;
}

}  // namespace

MemoryResult<AtomStats> read_atom_stats(Database& database, sql::Connection& conn,
                                        std::string_view name, const Region& region,
                                        std::int64_t atom_id) {
  const sql::Value params[] = {sql::Value::integer(atom_id), sql::Value::integer(region.region_id),
                               sql::Value::timestamp(now_micros())};
  // The counts first, then the columns the region's kind reads the embedding from.
  const std::string text =
      fmt::format("SELECT access_count, created_at, {} FROM {} {}",
                  region.encrypted() ? kSealedEmbeddingColumns : kPlaintextEmbeddingColumns,
                  region.atoms_table, kLiveAtom);
  auto rows = conn.query(text, params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  // An atom that does not exist, belongs to another region or has expired gives no row, and the
  // three cases share one error.
  if (rows->rows.empty()) {
    return std::unexpected(MemoryError::atom_not_live(atom_id, std::string(name)));
  }
  const sql::Row& row = rows->rows.front();
  // Columns 0 and 1 are the access count and the creation time, so the embedding columns start at
  // 2. The SELECT list must keep that order.
  const auto embedding_columns = std::span<const sql::Value>(row).subspan(2);
  AtomStats stats;
  ASSIGN_OR_RETURN(stats.embedding,
                   region.encrypted()
                       ? sealed_row_embedding(database, region, name, atom_id, embedding_columns)
                       : plaintext_row_embedding(embedding_columns));
  ASSIGN_OR_RETURN(auto accesses, expect_integer(row[0]));
  ASSIGN_OR_RETURN(auto created_at, stored_timestamp(row[1]));
  // evolve casts this count to unsigned, where a stored -1 would become 2^64 - 1 and inflate the
  // score.
  stats.access_count = std::max<std::int64_t>(accesses, 0);
  stats.created_at = created_at;
  return stats;
}

// Takes no lock itself; write_evolution calls it with the session and write locks held.
MemoryResult<std::uint64_t> evolve_atom(sql::Connection& conn, MemoryEngine& engine,
                                        std::string_view name, const Region& region,
                                        std::int64_t source, std::span<const SimilarityEdge> edges,
                                        CancelFlag flag, const EvolvePolicy& policy) {
  return run_in_transaction(conn, [&] {
    return evolve_in_transaction(conn, engine, name, region, source, edges, flag, policy);
  });
}

MemoryResult<EvolveOutcome> evolve(MemoryEngine& engine, std::string_view region_name,
                                   std::int64_t atom_id, std::uint64_t neighbors,
                                   float max_distance) {
  // shared_flag must stay in scope for the whole call, because flag is only the pointer taken from
  // it.
  const auto shared_flag = engine.database().current_cancellation();
  CancelFlag flag = shared_flag.get();
  TRY(check_cancelled(flag));
  const std::string name = fold_region_name(region_name);
  ASSIGN_OR_RETURN(auto region, lookup_region(engine, name));
  ASSIGN_OR_RETURN(auto session, begin_region_session(engine, name, region, flag));
  ASSIGN_OR_RETURN(auto stats, read_source(engine, name, region, atom_id));

  RecallRequest request;
  request.query_embedding = std::move(stats.embedding);
  // One extra hit is requested because the source can match its own embedding and is removed
  // afterwards: 5 neighbours ask for 6 hits. The largest value is passed as it is, since adding 1
  // would wrap to 0.
  request.k = neighbors == std::numeric_limits<std::uint64_t>::max() ? neighbors : neighbors + 1;
  request.weights = {.semantic = 1.0f, .keyword = 0.0f, .recency = 0.0f, .importance = 0.0f};
  const RecallControls controls{.rerank_allowed = false, .record_access = false, .mmr = {}};
  ASSIGN_OR_RETURN(auto hits, recall(engine, name, std::move(request), controls, flag));
  // Filter first, then cut, so that the source does not use up a place. With 2 neighbours and hits
  // source, 7, 9, both 7 and 9 stay; if the source was not among three hits in range, the cut
  // removes the last.
  retain_neighbors_within(hits, atom_id, max_distance);
  if (hits.size() > neighbors) hits.resize(neighbors);
  const std::vector<SimilarityEdge> edges = similarity_edge_weights(hits);
  // The edges hold only ids and weights, so the hits' contents can be released before the wait for
  // the write locks.
  hits.clear();

  EvolveOutcome outcome;
  outcome.importance =
      evolved_score(static_cast<std::uint64_t>(stats.access_count), stats.created_at, now_micros());
  const EvolvePolicy policy{.kinds = {},
                            .neighbors = neighbors,
                            .max_distance = max_distance,
                            .score = outcome.importance};
  ASSIGN_OR_RETURN(auto links, write_evolution(engine, name, region, atom_id, edges, flag, policy));
  outcome.links_added = links;
  return outcome;
}

}  // namespace keldorn::mem
