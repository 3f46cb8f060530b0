#include "keldorn-mem/reads/region_graph_source.h"

#include <fmt/format.h>

#include <algorithm>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

namespace {

constexpr std::size_t kIdsPerStatement = 4096;

}  // namespace

RegionGraphSource::RegionGraphSource(sql::Connection& connection, std::string_view atoms_table,
                                     std::int64_t region_id, Database* atom_keys)
    : connection_(connection),
      atoms_table_(atoms_table),
      region_id_(region_id),
      atom_keys_(atom_keys),
      now_(now_micros()) {}

MemoryResult<std::vector<std::int64_t>> RegionGraphSource::live_atoms(
    std::span<const std::int64_t> ids) {
  std::vector<std::int64_t> live;
  const std::string_view columns = atom_keys_ != nullptr ? "id, key_slot, key_gen" : "id";
  for (std::size_t begin = 0; begin < ids.size(); begin += kIdsPerStatement) {
    const auto chunk = ids.subspan(begin, std::min(kIdsPerStatement, ids.size() - begin));
    const std::string text = fmt::format(
        "SELECT {} FROM {} WHERE region_id = $1 AND id IN ({}) AND (expires_at IS NULL OR "
        "expires_at > $2) ORDER BY id",
        columns, atoms_table_, join_id_list(chunk));
    const sql::Value params[] = {sql::Value::integer(region_id_), sql::Value::timestamp(now_)};
    auto rows = connection_.query(text, params);
    if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
    std::vector<bool> keyed(rows->rows.size(), true);
    if (atom_keys_ != nullptr) {
      ASSIGN_OR_RETURN(auto flags, check_row_atom_keys(*atom_keys_, rows->rows, 0, 1, 2));
      keyed = std::move(flags);
    }
    for (std::size_t i = 0; i < rows->rows.size(); ++i) {
      if (!keyed[i]) continue;
      ASSIGN_OR_RETURN(auto id, expect_integer(rows->rows[i][0]));
      live.push_back(id);
    }
  }
  std::sort(live.begin(), live.end());
  return live;
}

MemoryResult<std::vector<GraphEdge>> RegionGraphSource::edges_from(std::int64_t src,
                                                                   std::uint64_t limit) {
  const std::string text = fmt::format(
      "SELECT dst_id, kind, weight FROM memory_edges WHERE src_id = $1 LIMIT {}", limit);
  const sql::Value params[] = {sql::Value::integer(src)};
  auto rows = connection_.query(text, params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  std::vector<GraphEdge> edges;
  edges.reserve(rows->rows.size());
  for (const sql::Row& row : rows->rows) {
    ASSIGN_OR_RETURN(auto dst, expect_integer(row[0]));
    GraphEdge edge;
    edge.dst = dst;
    if (row[1].tag() == sql::ValueTag::Text) edge.kind = std::string(row[1].as_text());
    edges.push_back(std::move(edge));
  }
  return edges;
}

}  // namespace keldorn::mem
