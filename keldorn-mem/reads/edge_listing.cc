/*
 * Lists a region's edges page by page, resuming each page after the last row of the one before.
 * Both public listings go through with_edge_stage, which finds the region and opens its stage, and
 * then through read_edge_pages, which drops edges with a dead endpoint and hands the others to a
 * callback. The callback decodes the row, stores it and says whether more are wanted. Results
 * gather in the caller's vector, which is returned only if the whole run succeeds.
 */
#include "keldorn-mem/reads/edge_listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atom_liveness.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/region_session.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

namespace {

// The smallest page fetched when endpoints are checked: a limit of 10 then fetches 64 rows at a
// time, a limit of 100 fetches 100. Without it, a small limit could cost many queries when dead
// edges lie in between.
constexpr std::uint64_t kCheckedPageMinimum = 64;

// The keyset pages of one listing. `take` decodes a kept row and answers false once the
// listing holds enough.
template <class Take>
MemoryResult<void> read_edge_pages(MemoryEngine& engine, sql::Connection& connection,
                                   const Region& region, const EdgeQuery& query,
                                   std::string_view columns, std::size_t column_count,
                                   CancelFlag flag, Take&& take) {
  // `take` counts only after keeping a row, so a limit of 0 would otherwise yield one edge.
  if (query.limit == 0) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    return {};
  }
  auto base = edge_conditions(region.region_id, now_micros(), query, flag);
  if (!base) return std::unexpected(interrupted_error());
  // Conditions that come back empty end the listing successfully with no edges, without a query.
  if (!*base) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    return {};
  }
  const AtomLiveness liveness = atom_liveness(engine, region);
  // Only a page whose endpoints are checked can pass rows over, so only then is it worth
  // fetching more than the limit.
  const std::uint64_t fetch =
      liveness.key_column_count() != 0 ? std::max(query.limit, kCheckedPageMinimum) : query.limit;
  // The page size is passed on as a signed 64-bit value, so a larger limit must be refused before
  // the cast.
  if (fetch > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(MemoryError::text("edge fetch limit out of range"));
  }
  // Each endpoint's id and key columns follow the listing's own columns: source, then
  // destination.
  std::string key_columns;
  liveness.append_checked_atom(key_columns, "s.");
  liveness.append_checked_atom(key_columns, "d.");
  // Positions of the two endpoint ids within a row. With 5 listing columns and 2 key columns per
  // endpoint, the source starts at 5 and the destination at 5 + 1 + 2 = 8.
  const std::size_t endpoints[] = {column_count, column_count + 1 + liveness.key_column_count()};
  std::optional<EdgeCursor> cursor = query.after;
  while (true) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    const EdgePage page = edge_page(**base, columns, key_columns, region.atoms_table, cursor,
                                    static_cast<std::int64_t>(fetch));
    auto rows = connection.query(page.text, page.parameters);
    if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
    if (rows->rows.empty()) return {};
    // The cursor comes from the last row fetched, live or not, so a page of nothing but dead edges
    // still moves the listing on. This relies on every column list starting with source,
    // destination and kind. The kind is copied into the cursor because the rows are gone by the
    // next round.
    const sql::Row& last = rows->rows.back();
    ASSIGN_OR_RETURN(auto last_src, expect_integer(last[0]));
    ASSIGN_OR_RETURN(auto last_dst, expect_integer(last[1]));
    ASSIGN_OR_RETURN(auto last_kind, expect_text(last[2]));
    cursor = EdgeCursor{last_src, last_dst, std::string(last_kind)};
    ASSIGN_OR_RETURN(auto live, liveness.rows_live(rows->rows, endpoints, flag));
    for (std::size_t i = 0; i < rows->rows.size(); ++i) {
      if (cancel_requested(flag)) return std::unexpected(interrupted_error());
      if (!live[i]) continue;
      ASSIGN_OR_RETURN(auto more, take(rows->rows[i]));
      if (!more) return {};
    }
    // A short page is the last one. A full page is followed by another query even if nothing is
    // left, and the empty result then ends the loop.
    if (rows->rows.size() < fetch) return {};
  }
}

// Rows may be wider than five columns, since the endpoint columns follow. Evidence is decoded and
// charged first, so an edge over the read budget fails the listing before its other columns are
// looked at.
MemoryResult<EdgeRecord> decode_edge_row(const sql::Row& row) {
  if (row.size() < 5) return std::unexpected(MemoryError::text("unexpected edge row shape"));
  EdgeRecord edge;
  if (!row[4].is_null()) {
    ASSIGN_OR_RETURN(auto evidence, stored_payload_json(row[4]));
    edge.evidence = std::move(evidence);
  }
  TRY(charge_read_json(ReadBudgetKind::Engine, edge.evidence ? &*edge.evidence : nullptr));
  ASSIGN_OR_RETURN(auto src, expect_integer(row[0]));
  ASSIGN_OR_RETURN(auto dst, expect_integer(row[1]));
  ASSIGN_OR_RETURN(auto kind_text, expect_text(row[2]));
  auto kind = parse_edge_kind(kind_text);
  if (!kind) {
    return std::unexpected(MemoryError::text(fmt::format("unknown edge kind: {}", kind_text)));
  }
  ASSIGN_OR_RETURN(auto weight, stored_f32(row[3]));
  edge.src_id = src;
  edge.dst_id = dst;
  edge.kind = *kind;
  edge.weight = weight;
  return edge;
}

// The listing driver: lookup, the region stage of the region's form, the read, and the
// final cancellation check.
template <class Read>
MemoryResult<void> with_edge_stage(MemoryEngine& engine, std::string_view region_name,
                                   Read&& read) {
  // The holder must outlive the raw flag taken from it, which the read uses throughout.
  const auto flag_holder = engine.database().current_cancellation();
  const CancelFlag flag = flag_holder.get();
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  const std::string name = fold_region_name(region_name);
  ASSIGN_OR_RETURN(auto region, lookup_region(engine, name));
  ASSIGN_OR_RETURN(auto stage, open_region_stage(engine, name, region, read_stage_form(region)));
  // The read runs first and its result, error included, goes to the stage to settle, so a failed
  // read does not return past the stage.
  TRY(stage.settle(read(stage.connection(), region, flag)));
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  return {};
}

}  // namespace

MemoryResult<std::vector<EdgeRecord>> list_edges(MemoryEngine& engine, std::string_view region_name,
                                                 const EdgeQuery& query) {
  std::vector<EdgeRecord> edges;
  // The reservation stops at 1024 entries, so a huge limit does not allocate memory for edges that
  // may not exist.
  edges.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(query.limit, 1024)));
  TRY(with_edge_stage(
      engine, region_name, [&](sql::Connection& connection, const Region& region, CancelFlag flag) {
        return read_edge_pages(engine, connection, region, query, kEdgeColumns, 5, flag,
                               [&](const sql::Row& row) -> MemoryResult<bool> {
                                 ASSIGN_OR_RETURN(auto edge, decode_edge_row(row));
                                 edges.push_back(std::move(edge));
                                 return edges.size() < query.limit;
                               });
      }));
  return edges;
}

// Pairs are (source, destination) of DerivedFrom edges whose source is among the given atoms. At
// most kProvenanceLimit come back, and reaching that limit is not reported.
MemoryResult<std::vector<std::pair<std::int64_t, std::int64_t>>> recall_graph_edges(
    MemoryEngine& engine, std::string_view region_name, std::span<const std::int64_t> atom_ids) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  pairs.reserve(1024);
  EdgeQuery query;
  query.src = IdFilter::any_of(atom_ids);
  query.kind = EdgeKind::DerivedFrom;
  query.limit = kProvenanceLimit;
  TRY(with_edge_stage(
      engine, region_name, [&](sql::Connection& connection, const Region& region, CancelFlag flag) {
        // Three columns are selected although the callback uses two, because the pager reads the
        // kind from the third for its cursor.
        return read_edge_pages(engine, connection, region, query, kProvenanceColumns, 3, flag,
                               [&](const sql::Row& row) -> MemoryResult<bool> {
                                 ASSIGN_OR_RETURN(auto src, expect_integer(row[0]));
                                 ASSIGN_OR_RETURN(auto dst, expect_integer(row[1]));
                                 pairs.emplace_back(src, dst);
                                 return pairs.size() < kProvenanceLimit;
                               });
      }));
  return pairs;
}

}  // namespace keldorn::mem
