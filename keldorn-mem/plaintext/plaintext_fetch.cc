/*
 * Collects the request's conditions as clause text with matching parameters, runs them as one
 * SELECT and decodes the rows through decode_fetch_row. A query error, a row that fails to decode
 * or a cancellation ends the fetch with no partial page.
 */
#include "keldorn-mem/plaintext/plaintext_fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "keldorn-base/try.h"
#include "keldorn-mem/plaintext/fetch_row.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

MemoryResult<std::vector<ProtectedHit>> fetch_plaintext(sql::Connection& conn, const Region& region,
                                                        const FetchRequest& request,
                                                        std::int64_t now, CancelFlag flag) {
  // The region id is the first parameter, which the fixed text below names as $1; later clauses
  // number theirs after it.
  FetchClauses clauses(region.region_id);
  if (request.kind) clauses.add(" AND kind = ${}", sql::Value::text(*request.kind));
  if (request.payload_filter) {
    clauses.add(" AND payload @> CAST(${} AS JSONB)",
                sql::Value::text(compact_json(*request.payload_filter)));
  }
  if (request.after_id) clauses.add(" AND id > ${}", sql::Value::integer(*request.after_id));
  add_created_and_live_clauses(clauses, request, now);
  // The column order must stay that of kPlaintextAtomColumns, because decode_fetch_row reads by
  // position.
  const std::string text = fmt::format(
      "SELECT id, kind, CAST(payload AS TEXT), text_content, score, confidence, immutable, "
      "created_at, expires_at FROM {} WHERE region_id = $1{} ORDER BY id {} LIMIT {}",
      region.atoms_table, clauses.text, request.newest ? "DESC" : "ASC", request.limit);
  auto rows = conn.query(text, clauses.params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  std::vector<ProtectedHit> hits;
  hits.reserve(rows->rows.size());
  for (const auto& row : rows->rows) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    ASSIGN_OR_RETURN(auto hit, decode_fetch_row(row));
    hits.push_back(std::move(hit));
  }
  // With ids 1 to 5 and a limit of 2, the newest window is read as 5, 4 and returned as 4, 5.
  if (request.newest) std::reverse(hits.begin(), hits.end());
  return hits;
}

}  // namespace keldorn::mem
