#include "keldorn-mem/reads/fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/plaintext/fetch_row.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/wipe.h"
#include "keldorn-mem/sealed/opened_atom_rows.h"

namespace keldorn::mem {

namespace {

// One parameter and its clause, numbered by its place in `params`.
void add_clause(std::vector<sql::Value>& params, std::string& clauses, std::string_view format,
                sql::Value value) {
  params.push_back(std::move(value));
  clauses += fmt::format(fmt::runtime(format), params.size());
}

MemoryResult<std::vector<ProtectedHit>> fetch_plaintext(sql::Connection& conn, const Region& region,
                                                        const FetchRequest& request,
                                                        std::int64_t now, CancelFlag flag) {
  std::vector<sql::Value> params{sql::Value::integer(region.region_id)};
  std::string clauses;
  if (request.kind) add_clause(params, clauses, " AND kind = ${}", sql::Value::text(*request.kind));
  if (request.payload_filter) {
    add_clause(params, clauses, " AND payload @> CAST(${} AS JSONB)",
               sql::Value::text(compact_json(*request.payload_filter)));
  }
  if (request.after_id) {
    add_clause(params, clauses, " AND id > ${}", sql::Value::integer(*request.after_id));
  }
  if (request.created_from) {
    add_clause(params, clauses, " AND created_at >= ${}",
               sql::Value::timestamp(*request.created_from));
  }
  if (request.created_before) {
    add_clause(params, clauses, " AND created_at < ${}",
               sql::Value::timestamp(*request.created_before));
  }
  add_clause(params, clauses, " AND (expires_at IS NULL OR expires_at > ${})",
             sql::Value::timestamp(now));
  const std::string text = fmt::format(
      "SELECT id, kind, CAST(payload AS TEXT), text_content, score, confidence, immutable, "
      "created_at, expires_at FROM {} WHERE region_id = $1{} ORDER BY id {} LIMIT {}",
      region.atoms_table, clauses, request.newest ? "DESC" : "ASC", request.limit);
  auto rows = conn.query(text, params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  std::vector<ProtectedHit> hits;
  hits.reserve(rows->rows.size());
  for (const auto& row : rows->rows) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    ASSIGN_OR_RETURN(auto hit, decode_fetch_row(row));
    hits.push_back(std::move(hit));
  }
  if (request.newest) std::reverse(hits.begin(), hits.end());
  return hits;
}

MemoryResult<std::vector<ProtectedHit>> fetch_encrypted(Database& db, sql::Connection& conn,
                                                        const Region& region,
                                                        const FetchRequest& request,
                                                        std::int64_t now, CancelFlag flag) {
  std::vector<sql::Value> params{sql::Value::integer(region.region_id)};
  std::string clauses;
  if (request.kind) add_clause(params, clauses, " AND kind = ${}", sql::Value::text(*request.kind));
  if (request.created_from) {
    add_clause(params, clauses, " AND created_at >= ${}",
               sql::Value::timestamp(*request.created_from));
  }
  if (request.created_before) {
    add_clause(params, clauses, " AND created_at < ${}",
               sql::Value::timestamp(*request.created_before));
  }
  add_clause(params, clauses, " AND (expires_at IS NULL OR expires_at > ${})",
             sql::Value::timestamp(now));
  if (request.newest && request.after_id) {
    add_clause(params, clauses, " AND id > ${}", sql::Value::integer(*request.after_id));
  }
  const std::size_t cursor_at = params.size();
  const std::string text =
      fmt::format("SELECT {} FROM {} WHERE region_id = $1{} AND id {} ${} ORDER BY id {} LIMIT ${}",
                  kSealedAtomColumns, region.atoms_table, clauses, request.newest ? "<" : ">",
                  cursor_at + 1, request.newest ? "DESC" : "ASC", cursor_at + 2);
  std::int64_t cursor = request.newest
                            ? std::numeric_limits<std::int64_t>::max()
                            : request.after_id.value_or(std::numeric_limits<std::int64_t>::min());
  std::vector<ProtectedHit> hits;
  for (;;) {
    const std::uint64_t missing = request.limit - hits.size();
    const std::uint64_t batch = (request.newest || request.payload_filter)
                                    ? kReadChunk
                                    : std::min<std::uint64_t>(missing, kReadChunk);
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
      ASSIGN_OR_RETURN(auto id, expect_integer(rows->rows[i][0]));
      cursor = id;
      if (!keys[i]) continue;
      ASSIGN_OR_RETURN(auto hit, open_atom_row(region, rows->rows[i], *keys[i],
                                               {.payload_filter = request.payload_filter
                                                                      ? &*request.payload_filter
                                                                      : nullptr}));
      if (!hit) continue;
      hits.push_back(std::move(*hit));
      if (hits.size() == request.limit) break;
    }
    if (hits.size() == request.limit || rows->rows.size() < batch) break;
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  }
  if (request.newest) std::reverse(hits.begin(), hits.end());
  return hits;
}

}  // namespace

MemoryResult<std::vector<ProtectedHit>> fetch_atoms(MemoryEngine& engine,
                                                    std::string_view region_name,
                                                    const FetchRequest& request) {
  const auto shared_flag = engine.database().current_cancellation();
  CancelFlag flag = shared_flag.get();
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  const std::string name = fold_region_name(region_name);
  ASSIGN_OR_RETURN(auto region, lookup_region(engine, name));
  if (request.limit == 0) return std::vector<ProtectedHit>{};
  auto session = std::make_unique<DatabaseHandle>(engine.lock_session());
  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  if (auto valid = revalidate_region(engine, *conn, region, name); !valid) {
    retire_region_on_not_found(engine, name, region.region_id, valid.error().kind(), *session);
    return std::unexpected(std::move(valid.error()));
  }
  const std::int64_t now = now_micros();
  MemoryResult<std::vector<ProtectedHit>> hits;
  if (region.encrypted()) {
    hits = fetch_encrypted(engine.database(), *conn, region, request, now, flag);
    if (!hits) {
      retire_region_on_not_found(engine, name, region.region_id, hits.error().kind(), *session);
    }
  } else {
    RegionPin pin = engine.database().pin_in_use(static_cast<std::uint64_t>(region.region_id));
    session.reset();
    hits = evict_region_on_result(engine, name, region.region_id,
                                  fetch_plaintext(*conn, region, request, now, flag));
  }
  conn.reset();
  session.reset();
  if (hits && cancel_requested(flag)) return std::unexpected(interrupted_error());
  return hits;
}

}  // namespace keldorn::mem
