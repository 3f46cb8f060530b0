/*
 * Writes one edge of the memory graph as a single insert-or-update statement. The similarity form
 * checks its arguments and then goes through the same statement with the kind fixed, so both share
 * one conflict rule.
 */
#include "keldorn-mem/writes/edge_upsert.h"

#include <array>
#include <cmath>

#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

MemoryResult<void> upsert_edge(sql::Connection& conn, std::int64_t src, std::int64_t dst,
                               EdgeKind kind, float weight, const sql::JsonTree* evidence) {
  // Null evidence becomes SQL NULL, and since the update copies the new value, it also clears
  // evidence stored earlier for the same edge.
  sql::Value evidence_text =
      evidence != nullptr ? sql::Value::text(compact_json(*evidence)) : sql::Value::null();
  std::array<sql::Value, 5> params{sql::Value::integer(src), sql::Value::integer(dst),
                                   sql::Value::text(edge_kind_name(kind)), sql::Value::real(weight),
                                   std::move(evidence_text)};
  // The conflict clause relies on a unique constraint over (src_id, dst_id, kind); edges of
  // different kinds between the same two atoms stay separate rows.
  auto result = conn.execute(
      "INSERT INTO memory_edges (src_id, dst_id, kind, weight, evidence_ref) VALUES ($1, $2, $3, "
      "$4, $5) ON CONFLICT (src_id, dst_id, kind) DO UPDATE SET weight = excluded.weight, "
      "evidence_ref = excluded.evidence_ref",
      params);
  if (!result) return std::unexpected(from_sql_error(std::move(result.error())));
  return {};
}

MemoryResult<void> upsert_similarity_edge(sql::Connection& conn, std::int64_t src, std::int64_t dst,
                                          float weight, const sql::JsonTree* evidence) {
  if (!std::isfinite(weight))
    return std::unexpected(MemoryError::text("edge weight must be finite"));
  // A self-edge is reported as a cycle of length one, before any SQL runs.
  if (src == dst) return std::unexpected(MemoryError::link_cycle(src, dst));
  return upsert_edge(conn, src, dst, EdgeKind::SimilarTo, weight, evidence);
}

}  // namespace keldorn::mem
