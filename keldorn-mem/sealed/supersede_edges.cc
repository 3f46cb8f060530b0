/*
 * Reads the supersedes edges in one scan and sorts them by target, so that a lookup is a binary
 * search and a short walk.
 */
#include "keldorn-mem/sealed/supersede_edges.h"

#include <algorithm>

#include "keldorn-base/try.h"
#include "keldorn-mem/read_limits/passing_read_scope.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

std::span<const std::pair<std::int64_t, std::int64_t>> SupersedeEdges::into(
    std::int64_t target) const {
  // INT64_MIN sorts before any other source. With (3, 9), (5, 2), (5, 7), into(5) gives the last
  // two pairs and into(4) an empty span.
  auto first = std::lower_bound(by_target.begin(), by_target.end(),
                                std::pair<std::int64_t, std::int64_t>{target, INT64_MIN});
  auto last = first;
  while (last != by_target.end() && last->first == target) ++last;
  return {first, last};
}

MemoryResult<SupersedeEdges> read_supersede_edges(sql::Connection& conn,
                                                  const AtomsTableIdentity& edges_table,
                                                  const std::function<bool(std::int64_t)>& keep) {
  SupersedeEdges edges;
  edges.edges_table = edges_table;
  {
    PassingReadScope passing;
    auto rows = conn.query("SELECT src_id, dst_id FROM memory_edges WHERE kind = 'supersedes'", {});
    if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
    for (const sql::Row& row : rows->rows) {
      ASSIGN_OR_RETURN(auto src, expect_integer(row[0]));
      ASSIGN_OR_RETURN(auto dst, expect_integer(row[1]));
      // Stored the other way round from the row, target first, because the sort and the search go
      // by target.
      if (keep(dst)) edges.by_target.emplace_back(dst, src);
    }
  }
  // into() depends on this order.
  std::sort(edges.by_target.begin(), edges.by_target.end());
  return edges;
}

}  // namespace keldorn::mem
