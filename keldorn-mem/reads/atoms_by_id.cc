#include "keldorn-mem/reads/atoms_by_id.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/plaintext/fetch_row.h"
#include "keldorn-mem/reads/fetch.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/sealed/sealed_atoms.h"
#include "keldorn/in_use_pins.h"

namespace keldorn::mem {

namespace {

using AtomMap = std::unordered_map<std::int64_t, ProtectedHit>;

MemoryResult<sql::QueryResult> query_chunk(sql::Connection& conn, const Region& region,
                                           std::string_view columns,
                                           std::span<const std::int64_t> ids, std::int64_t now) {
  const std::string text = fmt::format(
      "SELECT {} FROM {} WHERE region_id = $1 AND id IN ({}) AND (expires_at IS NULL OR "
      "expires_at > $2)",
      columns, region.atoms_table, join_id_list(ids));
  const sql::Value params[] = {sql::Value::integer(region.region_id), sql::Value::timestamp(now)};
  auto rows = conn.query(text, params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  return std::move(*rows);
}

// One row of the sealed read, its key already known to be live. The opened content
// sits in the wiping hit before anything else can fail.
MemoryResult<ProtectedHit> open_sealed_row(const Region& region, const sql::Row& row,
                                           const WrappedSlotKey& wrapped_key) {
  ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
  ASSIGN_OR_RETURN(auto sealed, expect_blob(row[2]));
  ASSIGN_OR_RETURN(auto opened,
                   open_sealed_atom(region.region_keys->atom_wrap_key.span(), wrapped_key,
                                    static_cast<std::uint64_t>(id), sealed));
  RecallHit opened_hit;
  opened_hit.id = id;
  opened_hit.text = std::move(opened.text);
  opened_hit.payload = std::move(opened.payload);
  ProtectedHit atom(std::move(opened_hit));
  RecallHit& content = atom.content();
  ASSIGN_OR_RETURN(auto kind, expect_text(row[1]));
  content.kind = std::move(kind);
  TRY(charge_opened_atom(content.kind.size(), content.text, content.payload));
  auto importance = stored_f32(row[3]);
  auto confidence = stored_f32(row[4]);
  auto immutable = stored_flag(row[5]);
  auto created_at = stored_timestamp(row[6]);
  auto expires_at = stored_optional_timestamp(row[7]);
  if (!importance) return std::unexpected(std::move(importance.error()));
  if (!confidence) return std::unexpected(std::move(confidence.error()));
  if (!immutable) return std::unexpected(std::move(immutable.error()));
  if (!created_at) return std::unexpected(std::move(created_at.error()));
  if (!expires_at) return std::unexpected(std::move(expires_at.error()));
  content.importance = *importance;
  content.confidence = *confidence;
  content.immutable = *immutable;
  content.created_at = *created_at;
  content.expires_at = *expires_at;
  return atom;
}

MemoryResult<void> read_sealed_chunk(Database& db, sql::Connection& conn, const Region& region,
                                     std::span<const std::int64_t> ids, std::int64_t now,
                                     CancelFlag flag, AtomMap& found) {
  ASSIGN_OR_RETURN(auto result,
                   query_chunk(conn, region,
                               "id, kind, sealed, score, confidence, immutable, created_at, "
                               "expires_at, key_slot, key_gen",
                               ids, now));
  ASSIGN_OR_RETURN(auto keys, read_row_atom_keys(db, result.rows, 0, 8, 9));
  for (std::size_t i = 0; i < result.rows.size(); ++i) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    if (!keys[i]) continue;
    ASSIGN_OR_RETURN(auto atom, open_sealed_row(region, result.rows[i], *keys[i]));
    const std::int64_t id = atom.content().id;
    found.insert_or_assign(id, std::move(atom));
  }
  return {};
}

MemoryResult<void> read_plaintext_chunk(sql::Connection& conn, const Region& region,
                                        std::span<const std::int64_t> ids, std::int64_t now,
                                        CancelFlag flag, AtomMap& found) {
  ASSIGN_OR_RETURN(auto result,
                   query_chunk(conn, region,
                               "id, kind, CAST(payload AS TEXT), text_content, score, confidence, "
                               "immutable, created_at, expires_at",
                               ids, now));
  for (const auto& row : result.rows) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    ASSIGN_OR_RETURN(auto atom, decode_fetch_row(row));
    const std::int64_t id = atom.content().id;
    found.insert_or_assign(id, std::move(atom));
  }
  return {};
}

MemoryResult<AtomMap> read_chunks(Database& db, sql::Connection& conn, const Region& region,
                                  std::span<const std::int64_t> ids, CancelFlag flag) {
  const std::int64_t now = now_micros();
  AtomMap found;
  for (std::size_t at = 0; at < ids.size(); at += kReadChunk) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    auto chunk = ids.subspan(at, std::min(kReadChunk, ids.size() - at));
    TRY(region.encrypted() ? read_sealed_chunk(db, conn, region, chunk, now, flag, found)
                           : read_plaintext_chunk(conn, region, chunk, now, flag, found));
  }
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  return found;
}

}  // namespace

MemoryResult<std::vector<std::optional<ProtectedHit>>> read_atoms_by_id(
    MemoryEngine& engine, std::string_view region_name, std::span<const std::int64_t> ids) {
  const auto shared_flag = engine.database().current_cancellation();
  CancelFlag flag = shared_flag.get();
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  const std::string name = fold_region_name(region_name);
  ASSIGN_OR_RETURN(auto region, lookup_region(engine, name));
  DatabaseHandle session = engine.lock_session();
  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  MemoryResult<AtomMap> read;
  RegionPin pin;
  if (auto current = revalidate_region(engine, *conn, region, name); !current) {
    read = std::unexpected(std::move(current.error()));
  } else if (region.encrypted()) {
    read = read_chunks(engine.database(), *conn, region, ids, flag);
  } else {
    // A plaintext read needs no key, so the pin alone keeps the region from going.
    pin = engine.database().pin_in_use(static_cast<std::uint64_t>(region.region_id));
    session.release();
    read = read_chunks(engine.database(), *conn, region, ids, flag);
  }
  if (!read) {
    if (session.holds_lock()) {
      retire_region_on_not_found(engine, name, region.region_id, read.error().kind(), session);
    } else {
      evict_region_on_not_found(engine, name, region.region_id, read.error().kind());
    }
  }
  conn->close();
  session.release();
  pin = RegionPin();
  if (!read) return std::unexpected(std::move(read.error()));
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  std::vector<std::optional<ProtectedHit>> answers;
  answers.reserve(ids.size());
  for (std::int64_t id : ids) {
    auto node = read->extract(id);
    answers.push_back(node ? std::optional<ProtectedHit>(std::move(node.mapped())) : std::nullopt);
  }
  return answers;
}

}  // namespace keldorn::mem
