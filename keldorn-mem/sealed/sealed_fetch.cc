/*
 * Reads a page of atoms from an encrypted region by walking the table in id order, batch by batch,
 * and opening the rows whose keys are confirmed. The SQL carries the conditions on plain columns,
 * while the payload filter is handed to open_atom_row. One cursor links the batches.
 */
#include "keldorn-mem/sealed/sealed_fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>

#include "keldorn-base/try.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/keys/id_chunks.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/sealed/opened_atom_rows.h"

namespace keldorn::mem {

MemoryResult<std::vector<ProtectedHit>> fetch_sealed(Database& db, sql::Connection& conn,
                                                     const Region& region,
                                                     const FetchRequest& request, std::int64_t now,
                                                     CancelFlag flag) {
  FetchClauses clauses(region.region_id);
  if (request.kind) clauses.add(" AND kind = ${}", sql::Value::text(*request.kind));
  add_created_and_live_clauses(clauses, request, now);
  // A newest window walks down from the top, so after_id has to be a lower bound of its own;
  // otherwise it is simply the starting cursor.
  if (request.newest && request.after_id) {
    clauses.add(" AND id > ${}", sql::Value::integer(*request.after_id));
  }
  std::vector<sql::Value>& params = clauses.params;
  // The cursor and limit take the last two placeholders: with two parameters already bound they
  // are $3 and $4.
  const std::size_t cursor_at = params.size();
  const std::string text =
      fmt::format("SELECT {} FROM {} WHERE region_id = $1{} AND id {} ${} ORDER BY id {} LIMIT ${}",
                  kSealedAtomColumns, region.atoms_table, clauses.text, request.newest ? "<" : ">",
                  cursor_at + 1, request.newest ? "DESC" : "ASC", cursor_at + 2);
  std::int64_t cursor = request.newest
                            ? std::numeric_limits<std::int64_t>::max()
                            : request.after_id.value_or(std::numeric_limits<std::int64_t>::min());
  std::vector<ProtectedHit> hits;
  for (;;) {
    const std::uint64_t missing = request.limit - hits.size();
    // With a limit of 10 and 7 hits, a plain ascending fetch asks for 3 rows.
    const std::uint64_t batch = (request.newest || request.payload_filter)
                                    ? kReadChunk
                                    : std::min<std::uint64_t>(missing, kReadChunk);
    // Drops the previous batch's cursor and limit but keeps the clause parameters.
    params.resize(cursor_at);
    params.push_back(sql::Value::integer(cursor));
    params.push_back(sql::Value::integer(static_cast<std::int64_t>(batch)));
    auto rows = conn.query(text, params);
    if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
    if (rows->rows.empty()) break;
    ASSIGN_OR_RETURN(auto keys, read_row_atom_keys(db, rows->rows, kSealedIdColumn,
                                                   kSealedKeySlotColumn, kSealedKeyGenColumn));
    for (std::size_t i = 0; i < rows->rows.size(); ++i) {
      if (cancel_requested(flag)) return std::unexpected(interrupted_error());
      // Moves before the key check, so a batch made up entirely of skipped rows still advances and
      // is not read again.
      ASSIGN_OR_RETURN(cursor, expect_integer(rows->rows[i][0]));
      if (!keys[i]) continue;
      ASSIGN_OR_RETURN(auto hit, open_atom_row(region, rows->rows[i], *keys[i],
                                               {.payload_filter = request.payload_filter
                                                                      ? &*request.payload_filter
                                                                      : nullptr}));
      if (!hit) continue;
      hits.push_back(std::move(*hit));
      if (hits.size() == request.limit) break;
    }
    // Fewer rows than asked for means the walk has reached its end, which saves a query that would
    // return nothing.
    if (hits.size() == request.limit || rows->rows.size() < batch) break;
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  }
  // Hits gathered downwards as 9, 7, 4 are returned as 4, 7, 9.
  if (request.newest) std::reverse(hits.begin(), hits.end());
  return hits;
}

}  // namespace keldorn::mem
