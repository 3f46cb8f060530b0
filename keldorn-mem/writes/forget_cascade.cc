/*
 * Works out which atoms a cascading forget removes, without removing them. forget_cascade checks
 * the roots against the region, then walks derived_from edges level by level, from the atoms it
 * has to those derived from them. The visited set collects the result, ends cycles and enforces
 * the size limit. Unless forced, select_immutable_ids then tests the whole set, and the ids are
 * returned as sorted text.
 */
#include "keldorn-mem/writes/forget_cascade.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <unordered_set>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/records/hit_orderings.h"
#include "keldorn-mem/records/id_lists.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

namespace {

MemoryResult<sql::QueryResult> cascade_query(sql::Connection& connection, std::string_view text,
                                             std::span<const sql::Value> params) {
  auto rows = connection.query(text, params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  return std::move(*rows);
}

// "cascade root {} belongs to {}, not '{}'": the foreign region named by its row, or by
// its id when the row is gone.
MemoryResult<MemoryError> foreign_root(sql::Connection& connection, std::int64_t root,
                                       std::int64_t region_id, std::string_view name) {
  // The refusal is returned as the value; the error side is left for a failure of this lookup
  // itself.
  const sql::Value params[] = {sql::Value::integer(region_id)};
  ASSIGN_OR_RETURN(
      auto rows,
      cascade_query(connection, "SELECT name FROM memory_regions WHERE id = $1", params));
  std::string described = fmt::format("region id {}", region_id);
  if (!rows.rows.empty()) {
    ASSIGN_OR_RETURN(auto foreign, expect_text(rows.rows.front()[0]));
    described = fmt::format("region '{}'", foreign);
  }
  return MemoryError::text(
      fmt::format("cascade root {} belongs to {}, not '{}'", root, described, name));
}

MemoryError dependent_limit() {
  return MemoryError::work_limit_exceeded(kDependentForgetLimit, "dependent forget");
}

}  // namespace

MemoryResult<std::vector<std::int64_t>> select_immutable_ids(sql::Connection& connection,
                                                             const Region& region,
                                                             std::span<const std::int64_t> ids) {
  std::vector<std::int64_t> immutable;
  // An empty list returns before any query is sent.
  if (ids.empty()) return immutable;
  const std::string text = fmt::format(
      "SELECT id FROM {} WHERE region_id = $1 AND id = ANY($2) AND immutable = 1 ORDER BY id",
      region.atoms_table);
  const sql::Value params[] = {sql::Value::integer(region.region_id), id_array(ids)};
  ASSIGN_OR_RETURN(auto rows, cascade_query(connection, text, params));
  for (const sql::Row& row : rows.rows) {
    ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
    immutable.push_back(id);
  }
  return immutable;
}

MemoryResult<std::optional<std::string>> forget_cascade(MemoryEngine& engine,
                                                        sql::Connection& connection,
                                                        const Region& region, std::string_view name,
                                                        std::span<const std::int64_t> roots,
                                                        bool force, CancelFlag flag) {
  TRY(revalidate_region(engine, connection, region, name));
  const std::vector<std::int64_t> sorted = sorted_unique_ids(roots);
  std::vector<std::int64_t> kept;
  if (!sorted.empty()) {
    // The query does not filter by region, so that a root owned by another region is seen and
    // refused. A root with no row is silently dropped: of 3, 5, 8 with 5 missing, 3 and 8 go on.
    const std::string text =
        fmt::format("SELECT id, region_id FROM {} WHERE id = ANY($1)", region.atoms_table);
    const sql::Value roots_param = id_array(sorted);
    ASSIGN_OR_RETURN(auto rows, cascade_query(connection, text, {&roots_param, 1}));
    for (const sql::Row& row : rows.rows) {
      ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
      ASSIGN_OR_RETURN(auto owner, expect_integer(row[1]));
      if (owner != region.region_id) {
        ASSIGN_OR_RETURN(auto refusal, foreign_root(connection, id, owner, name));
        return std::unexpected(std::move(refusal));
      }
      kept.push_back(id);
    }
    std::sort(kept.begin(), kept.end());
  }
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  if (kept.empty()) return std::optional<std::string>();
  // Exactly 10000 roots still pass; the walk below then fails on the first new dependent.
  if (kept.size() > kDependentForgetLimit) return std::unexpected(dependent_limit());

  // Roots count as visited from the start, so a root derived from another root is not queued
  // again.
  std::unordered_set<std::int64_t> visited(kept.begin(), kept.end());
  std::vector<std::int64_t> frontier = kept;
  // An edge's src_id is the derived atom and its dst_id the origin, so dependents are found by
  // matching dst_id. The join leaves out sources that are not atoms of this region. The table and
  // the id list are filled in for each level.
  const std::string edge_text =
      "SELECT e.src_id FROM memory_edges e JOIN {} a ON a.id = e.src_id AND a.region_id = $1 "
      "WHERE e.kind = $2 AND e.dst_id IN ({})";
  const sql::Value params[] = {sql::Value::integer(region.region_id),
                               sql::Value::text("derived_from")};
  // An id enters the frontier at most once, so the loop ends even on a cycle. If 2 derives from 1
  // and 3 from 2, root 1 gives the frontiers 1, then 2, then 3, then none.
  while (!frontier.empty()) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    ASSIGN_OR_RETURN(auto rows,
                     cascade_query(connection,
                                   fmt::format(fmt::runtime(edge_text), region.atoms_table,
                                               join_id_list(frontier)),
                                   params));
    std::vector<std::int64_t> next;
    for (const sql::Row& row : rows.rows) {
      if (cancel_requested(flag)) return std::unexpected(interrupted_error());
      ASSIGN_OR_RETURN(auto src, expect_integer(row[0]));
      // This test must precede the limit check; otherwise an edge back to a known atom would
      // refuse a closure of exactly 10000.
      if (visited.contains(src)) continue;
      if (visited.size() >= kDependentForgetLimit) return std::unexpected(dependent_limit());
      visited.insert(src);
      next.push_back(src);
    }
    frontier = std::move(next);
  }
  std::vector<std::int64_t> closure(visited.begin(), visited.end());
  // The unordered set has no stable order; sorting makes the returned text the same for the same
  // closure.
  std::sort(closure.begin(), closure.end());
  if (!force) {
    // One immutable dependent refuses the whole cascade, even if the roots are mutable; nothing is
    // skipped as in forget. The ids come back ascending, so the error names the lowest.
    ASSIGN_OR_RETURN(auto immutable, select_immutable_ids(connection, region, closure));
    if (!immutable.empty()) {
      return std::unexpected(MemoryError::atom_not_mutable(immutable.front(), std::string(name)));
    }
  }
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  // The text is never empty here, because at least one root was kept; an empty optional is
  // returned only above.
  return std::optional<std::string>(fmt::format("{}", fmt::join(closure, ",")));
}

}  // namespace keldorn::mem
