// Similarity-policy reconciliation at open: a policy whose source is no longer a live
// atom of its region goes with its similarity edges and their similar_to edges, and a
// similarity edge whose destination is no longer live in the source's region goes with
// its similar_to edge. Atoms count as live when a row with their id and region is in
// one of the region's atoms tables. All reads come first; the deletes run in one
// transaction, which also drops similarity edges whose source has no policy left. It
// never deletes an atom and never adds a row.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atom_delete_statements.h"
#include "keldorn-mem/engine/atoms_tables.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/engine/region_metadata.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/write_steps.h"
#include "keldorn-mem/open/open_repairs.h"
#include "keldorn-mem/records/id_lists.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

namespace {

// kPage bounds the policies read by one query, kChunk the ids put into one IN list when deleting.
constexpr std::size_t kPage = 256;
constexpr std::size_t kChunk = 256;

using RegionTables = std::unordered_map<std::int64_t, std::vector<std::string>>;

// Maps each region id to the atoms tables that may hold its atoms: the current one first, then the
// target of a re-embed mark if there is one. A region that is missing from the map has no row in
// memory_regions, which find_stale relies on.
MemoryResult<RegionTables> region_tables(sql::Connection& conn) {
  auto rows = conn.query(
      "SELECT id, embedding_dim, embedding_metric, model_id, encrypted, rsk_slot, rsk_gen FROM "
      "memory_regions",
      {});
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  RegionTables tables;
  for (const auto& values : rows->rows) {
    ASSIGN_OR_RETURN(auto row, decode_region_row(values));
    std::vector<std::string> names{atoms_table_name(row.dim, row.metric, row.encrypted)};
    ASSIGN_OR_RETURN(auto mark, read_region_metadata(conn, row.id));
    if (mark) {
      std::string target =
          atoms_table_name(mark->reembed_to_dim, mark->reembed_to_metric, row.encrypted);
      // A mark can change the model and keep dimension and metric, in which case both names are
      // equal and a second entry would only repeat the lookups.
      if (target != names.front()) names.push_back(std::move(target));
    }
    tables[row.id] = std::move(names);
  }
  return tables;
}

// The ids of `ids` that are atoms of `region` in one of its tables.
MemoryResult<std::set<std::int64_t>> live_ids(sql::Connection& conn, std::int64_t region,
                                              const std::vector<std::string>& tables,
                                              std::span<const std::int64_t> ids) {
  // The result is a union: during a re-embed an atom may stand in the old table, the new one or
  // both, and one row is enough to make it live.
  std::set<std::int64_t> live;
  for (const std::string& table : tables) {
    ASSIGN_OR_RETURN(auto atoms, region_atom_ids(conn, region, table, ids));
    live.insert(atoms.begin(), atoms.end());
  }
  return live;
}

// What find_stale hands to delete_stale. A source listed here loses its policy and its similarity
// edges; a pair names one edge of a source that was found live, whose policy stays.
struct StaleRows {
  std::set<std::int64_t> sources;
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
};

// Walks the policies in src_id order and sorts their sources and edges into live and stale without
// writing. The cursor moves to the last id of each page, so 600 policies are read as 256, 256 and
// 88 rows, and a fourth, empty page ends the loop.
MemoryResult<StaleRows> find_stale(sql::Connection& conn, const RegionTables& tables) {
  StaleRows stale;
  std::int64_t cursor = std::numeric_limits<std::int64_t>::min();
  const std::string page_text = fmt::format(
      "SELECT region_id, src_id FROM memory_similarity_policies WHERE src_id > $1 ORDER BY "
      "src_id LIMIT {}",
      kPage);
  for (;;) {
    const sql::Value param = sql::Value::integer(cursor);
    auto page = conn.query(page_text, {&param, 1});
    if (!page) return std::unexpected(from_sql_error(std::move(page.error())));
    if (page->rows.empty()) break;
    // The page is sorted by src_id, so its last row holds the highest id and the next page starts
    // just above it.
    ASSIGN_OR_RETURN(auto last, expect_integer(page->rows.back()[1]));
    cursor = last;
    // Liveness depends on the region's own tables, so the page is split by region and each group
    // is looked up together.
    std::map<std::int64_t, std::vector<std::int64_t>> groups;
    for (const auto& row : page->rows) {
      ASSIGN_OR_RETURN(auto region, expect_integer(row[0]));
      ASSIGN_OR_RETURN(auto source, expect_integer(row[1]));
      groups[region].push_back(source);
    }
    for (const auto& [region, sources] : groups) {
      auto owned = tables.find(region);
      // With no region row there is no table in which an atom could be live, so the whole group is
      // stale.
      if (owned == tables.end()) {
        stale.sources.insert(sources.begin(), sources.end());
        continue;
      }
      ASSIGN_OR_RETURN(auto live, live_ids(conn, region, owned->second, sources));
      std::vector<std::int64_t> live_sources;
      for (std::int64_t source : sources) {
        if (live.contains(source)) {
          live_sources.push_back(source);
        } else {
          stale.sources.insert(source);
        }
      }
      // Keeps the query below from being built with an empty id list.
      if (live_sources.empty()) continue;
      auto edges = conn.query(
          fmt::format("SELECT src_id, dst_id FROM memory_similarity_edges WHERE src_id IN ({})",
                      join_id_list(live_sources)),
          {});
      if (!edges) return std::unexpected(from_sql_error(std::move(edges.error())));
      std::vector<std::pair<std::int64_t, std::int64_t>> found;
      std::vector<std::int64_t> destinations;
      for (const auto& row : edges->rows) {
        ASSIGN_OR_RETURN(auto src, expect_integer(row[0]));
        ASSIGN_OR_RETURN(auto dst, expect_integer(row[1]));
        found.emplace_back(src, dst);
        destinations.push_back(dst);
      }
      // Several sources may point at one destination; removing duplicates means each id is looked
      // up once. The found pairs stay as read, since every one of them has to be tested.
      std::sort(destinations.begin(), destinations.end());
      destinations.erase(std::unique(destinations.begin(), destinations.end()), destinations.end());
      ASSIGN_OR_RETURN(auto live_destinations, live_ids(conn, region, owned->second, destinations));
      for (const auto& pair : found) {
        if (!live_destinations.contains(pair.second)) stale.pairs.push_back(pair);
      }
    }
  }
  return stale;
}

// Applies the findings inside the transaction its caller opened, stopping at the first error. Rows
// of memory_edges go before the similarity edges they belong to, because the similarity edges are
// what tells which similar_to rows to remove.
sql::SqlResult<void> delete_stale(sql::Connection& conn, const StaleRows& stale) {
  constexpr std::string_view kEdge =
      "DELETE FROM memory_edges WHERE src_id = $1 AND dst_id = $2 AND kind = 'similar_to'";
  // Drops the result that execute gives on success, so the steps below have just an error to
  // check.
  auto run = [&](std::string_view text,
                 std::span<const sql::Value> params) -> sql::SqlResult<void> {
    auto done = conn.execute(text, params);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
  };
  // The kind in the statement matters: an edge of another kind between the same two atoms, such as
  // 'causes', stays.
  for (const auto& [src, dst] : stale.pairs) {
    const sql::Value params[] = {sql::Value::integer(src), sql::Value::integer(dst)};
    if (auto r = run(kEdge, params); !r) return r;
  }
  for (const auto& [src, dst] : stale.pairs) {
    const sql::Value params[] = {sql::Value::integer(src), sql::Value::integer(dst)};
    if (auto r =
            run("DELETE FROM memory_similarity_edges WHERE src_id = $1 AND dst_id = $2", params);
        !r) {
      return r;
    }
  }
  const std::vector<std::int64_t> sources(stale.sources.begin(), stale.sources.end());
  // With 300 stale sources the first pass takes 256 ids and the second the remaining 44; with none
  // the loop does not run.
  for (std::size_t at = 0; at < sources.size(); at += kChunk) {
    const std::string chunk =
        join_id_list(std::span(sources).subspan(at, std::min(kChunk, sources.size() - at)));
    // These pairs must be read before the deletes below, which remove the rows that name them.
    auto edges = conn.query(
        fmt::format("SELECT src_id, dst_id FROM memory_similarity_edges WHERE src_id IN ({})",
                    chunk),
        {});
    if (!edges) return std::unexpected(std::move(edges.error()));
    for (const auto& row : edges->rows) {
      // Both columns are integers: the keys of the table's primary key.
      const sql::Value params[] = {row[0], row[1]};
      if (auto r = run(kEdge, params); !r) return r;
    }
    for (std::string text :
         {fmt::format("DELETE FROM memory_similarity_edges WHERE src_id IN ({})", chunk),
          fmt::format("DELETE FROM memory_similarity_policies WHERE src_id IN ({})", chunk)}) {
      if (auto r = run(text, {}); !r) return r;
    }
  }
  // Runs after the policies are gone and even when nothing stale was found, so it also catches
  // edges whose source had no policy to begin with and which find_stale therefore never saw.
  if (auto r = run("DELETE FROM memory_similarity_edges WHERE src_id NOT IN (SELECT src_id FROM "
                   "memory_similarity_policies)",
                   {});
      !r) {
    return r;
  }
  return {};
}

}  // namespace

// The session is taken with the write lock before the first read and kept until the function
// returns, so another holder of that lock cannot change rows between the search and the deletes.
MemoryResult<void> reconcile_similarity_policies(MemoryEngine& engine) {
  DatabaseHandle session = engine.lock_session(/*with_write_lock=*/true);
  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  ASSIGN_OR_RETURN(auto tables, region_tables(*conn));
  ASSIGN_OR_RETURN(auto stale, find_stale(*conn, tables));
  // The error is turned into a MemoryError inside the callback, since that is the result type
  // run_in_transaction is given here.
  TRY(run_in_transaction(*conn, [&]() -> MemoryResult<void> {
    if (auto done = delete_stale(*conn, stale); !done) {
      return std::unexpected(from_sql_error(std::move(done.error())));
    }
    return {};
  }));
  // Lets go of the connection while the session still holds its locks.
  conn.reset();
  return {};
}

}  // namespace keldorn::mem
