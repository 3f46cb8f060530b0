/*
 * Builds a per-kind digest of a region's live atoms. summarize_region walks the table in id order,
 * drops atoms whose key is gone, and folds the rest into a map sorted by kind. The map holds one
 * kind more than the caller asked for, which shows whether another page exists; sums become means
 * only after the scan. summarize_region_by_name finds and opens the region, fills in the request's
 * region fields and runs the same scan.
 */
#include "keldorn-mem/reads/region_summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atom_liveness.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/region_session.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

namespace {

constexpr std::size_t kPage = 4096;

struct Totals {
  std::uint64_t count = 0;
  // The extremes are starting points for min and max, so the first atom counted replaces both.
  std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
  std::int64_t newest = std::numeric_limits<std::int64_t>::min();
  double score = 0.0;
  double confidence = 0.0;
};

}  // namespace

MemoryResult<RegionSummary> summarize_region(Database& database, sql::Connection& conn,
                                             const SummaryRequest& request) {
  // The trimming step after the scan reads the last kind still in the map, so at least one kind
  // must be allowed to stay.
  if (request.limit == 0)
    return std::unexpected(MemoryError::text("summary limit must be at least 1"));
  const AtomLiveness liveness(database, request.encrypted);
  // The order is fixed: rows are read by position below, with id at 0 and confidence at 4, so the
  // key columns start at 5.
  std::string columns = "id, kind, created_at, score, confidence";
  liveness.append_key_columns(columns);
  const std::string text = fmt::format(
      "SELECT {} FROM {} WHERE region_id = $1 AND created_at > $2 AND (expires_at IS NULL OR "
      "expires_at > $3) AND id > $4 ORDER BY id LIMIT {}",
      columns, request.atoms_table, kPage);
  RegionSummary summary;
  std::map<std::string, Totals> kinds;
  std::int64_t cursor = std::numeric_limits<std::int64_t>::min();
  for (;;) {
    if (cancel_requested(request.flag)) return std::unexpected(interrupted_error());
    const sql::Value params[] = {sql::Value::integer(request.region_id),
                                 sql::Value::timestamp(request.since_micros),
                                 sql::Value::timestamp(request.now), sql::Value::integer(cursor)};
    auto page = conn.query(text, params);
    if (!page) return std::unexpected(from_sql_error(std::move(page.error())));
    if (!page->rows.empty()) {
      // The cursor comes from the last row read, live or not, so a page whose atoms are all gone
      // still moves the scan forward.
      ASSIGN_OR_RETURN(auto last, expect_integer(page->rows.back()[0]));
      cursor = last;
    }
    // The key columns follow the summed ones.
    ASSIGN_OR_RETURN(auto live, liveness.rows_live(page->rows, 0, 5));
    for (std::size_t i = 0; i < page->rows.size(); ++i) {
      if (cancel_requested(request.flag)) return std::unexpected(interrupted_error());
      if (!live[i]) continue;
      const sql::Row& row = page->rows[i];
      if (summary.scanned == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(MemoryError::text("summary count overflow"));
      }
      ASSIGN_OR_RETURN(auto kind, expect_text(row[1]));
      // Counted before the kind checks, so scanned also includes live atoms of kinds that this
      // answer leaves out.
      ++summary.scanned;
      if (request.after_kind && kind <= *request.after_kind) continue;
      // With limit 2 and a, b, d held, c pushes out d, while e is skipped. The largest kind held
      // in a full map only gets smaller, so a kind once dropped cannot return with a partial
      // count.
      if (!kinds.contains(kind) && kinds.size() == request.limit + 1) {
        if (kind > kinds.rbegin()->first) continue;
        kinds.erase(std::prev(kinds.end()));
      }
      ASSIGN_OR_RETURN(auto created, stored_timestamp(row[2]));
      ASSIGN_OR_RETURN(auto score, stored_f32(row[3]));
      ASSIGN_OR_RETURN(auto confidence, stored_f32(row[4]));
      Totals& totals = kinds[kind];
      ++totals.count;
      totals.oldest = std::min(totals.oldest, created);
      totals.newest = std::max(totals.newest, created);
      totals.score += score;
      totals.confidence += confidence;
    }
    // A short page is the last one. A table that ends on exactly 4096 rows costs one more query,
    // which comes back empty.
    if (page->rows.size() < kPage) break;
  }
  // With limit 2 and kinds a, b, c, the answer is a and b with b as the cursor. Passing b as
  // after_kind then starts at c.
  if (kinds.size() > request.limit) {
    kinds.erase(std::prev(kinds.end()));
    summary.next_after_kind = kinds.rbegin()->first;
  }
  for (auto& [kind, totals] : kinds) {
    const auto count = static_cast<double>(totals.count);
    summary.kinds.push_back({.kind = kind,
                             .count = totals.count,
                             .oldest_created_at = totals.oldest,
                             .newest_created_at = totals.newest,
                             .mean_importance = static_cast<float>(totals.score / count),
                             .mean_confidence = static_cast<float>(totals.confidence / count)});
  }
  return summary;
}

MemoryResult<RegionSummary> summarize_region_by_name(MemoryEngine& engine, std::string_view folded,
                                                     SummaryRequest request) {
  ASSIGN_OR_RETURN(auto region, lookup_region(engine, folded));
  ASSIGN_OR_RETURN(auto stage, open_region_stage(engine, folded, region, read_stage_form(region)));
  // These three fields are overwritten from the region's handle, so whatever the caller put there
  // is ignored.
  request.region_id = region.region_id;
  request.atoms_table = region.atoms_table;
  request.encrypted = region.encrypted();
  return stage.settle(summarize_region(engine.database(), stage.connection(), request));
}

}  // namespace keldorn::mem
