#include "keldorn-mem/writes/update_payload.h"

#include <fmt/format.h>

#include <cstring>

#include "keldorn-base/try.h"
#include "keldorn-base/utf8.h"
#include "keldorn-crypto/key_hierarchy.h"
#include "keldorn-crypto/page_cipher.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/write_steps.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/wipe.h"
#include "keldorn-mem/sealed/sealed_atoms.h"
#include "keldorn-mem/sealed/segment_key_records.h"

namespace keldorn::mem {

namespace {

constexpr std::string_view kLiveMutable =
    "region_id = $2 AND immutable = 0 AND (expires_at IS NULL OR expires_at > $3)";

// Runs `body` between "BEGIN" and "COMMIT"; any failure rolls back.
template <typename T, typename Body>
MemoryResult<T> in_transaction(sql::Connection& conn, Body&& body) {
  if (auto begin = conn.execute_sql("BEGIN"); !begin) {
    return std::unexpected(from_sql_error(std::move(begin.error())));
  }
  MemoryResult<T> result = body();
  if (!result) {
    (void)conn.execute_sql("ROLLBACK");
    return result;
  }
  if (auto commit = conn.execute_sql("COMMIT"); !commit) {
    (void)conn.execute_sql("ROLLBACK");
    return std::unexpected(from_sql_error(std::move(commit.error())));
  }
  return result;
}

// The new sealed value of an atom whose payload differs from `payload`; none when it
// is equal. Every opened byte and key is wiped before it goes.
MemoryResult<std::optional<std::vector<std::uint8_t>>> reseal(
    const Region& region, std::int64_t atom_id, std::span<const std::uint8_t, 40> wrapped_key,
    std::span<const std::uint8_t> sealed, const sql::JsonTree& payload,
    const std::string& payload_text) {
  auto atom_key = crypto::unwrap_content_key(region.region_keys->atom_wrap_key.span(), wrapped_key);
  if (!atom_key) return std::unexpected(MemoryError::database(std::move(atom_key.error())));
  crypto::ContentKeys keys = crypto::derive_rck_keys(atom_key->span());
  atom_key->clear();
  const auto context = static_cast<std::uint64_t>(atom_id);
  auto opened = crypto::open_sealed(keys, context, sealed);
  if (!opened) return std::unexpected(MemoryError::database(std::move(opened.error())));
  ASSIGN_OR_RETURN(auto parts, parse_sealed_atom_blob(opened->span()));
  std::string_view text(reinterpret_cast<const char*>(parts.text.data()), parts.text.size());
  std::string_view stored(reinterpret_cast<const char*>(parts.payload.data()),
                          parts.payload.size());
  if (!base::is_valid_utf8(text))
    return std::unexpected(MemoryError::text("sealed text is not valid UTF-8"));
  if (!base::is_valid_utf8(stored)) {
    return std::unexpected(MemoryError::text("sealed payload is not valid UTF-8"));
  }
  auto stored_json = read_engine_json(stored);
  if (!stored_json) {
    return std::unexpected(MemoryError::text(
        fmt::format("atom {} payload is invalid JSON: {}", atom_id, stored_json.error())));
  }
  const bool equal = *stored_json == payload;
  wipe_json(*stored_json);
  if (equal) return std::nullopt;
  std::vector<float> embedding(parts.dim);
  std::memcpy(embedding.data(), parts.embedding.data(), parts.embedding.size());
  std::vector<std::uint8_t> blob = encode_atom_blob(embedding, text, payload_text);
  auto resealed = crypto::seal(keys, context, blob);
  wipe_bytes(blob);
  std::fill(embedding.begin(), embedding.end(), 0.0f);
  if (!resealed) return std::unexpected(MemoryError::database(std::move(resealed.error())));
  return std::optional<std::vector<std::uint8_t>>(std::move(*resealed));
}

MemoryResult<bool> update_encrypted(MemoryEngine& engine, DatabaseHandle& session,
                                    sql::Connection& conn, const Region& region,
                                    std::string_view name, std::int64_t atom_id,
                                    const sql::JsonTree& payload, std::int64_t now,
                                    CancelFlag flag) {
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  const std::string payload_text = compact_json(payload);
  const sql::Value params[] = {sql::Value::integer(atom_id), sql::Value::integer(region.region_id),
                               sql::Value::timestamp(now)};
  auto rows =
      conn.query(fmt::format("SELECT sealed, key_slot, key_gen FROM {} WHERE id = $1 AND {}",
                             region.atoms_table, kLiveMutable),
                 params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  const auto not_mutable = [&] {
    return std::unexpected(MemoryError::atom_not_mutable(atom_id, std::string(name)));
  };
  if (rows->rows.empty()) return not_mutable();
  const sql::Row& row = rows->rows.front();
  ASSIGN_OR_RETURN(auto binding, atom_key_from_columns(atom_id, row[1], row[2]));
  ASSIGN_OR_RETURN(auto wrapped,
                   check_atom_key_binding(engine.database(), atom_id, row[1], row[2]));
  if (!wrapped) return not_mutable();
  ASSIGN_OR_RETURN(auto sealed, expect_blob(row[0]));
  ASSIGN_OR_RETURN(auto resealed, reseal(region, atom_id, *wrapped, sealed, payload, payload_text));
  if (!resealed) return false;
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  engine.locks().write_counter.fetch_add(1);
  TRY(drop_sealed_ann_segment(session, conn, region.region_id, region.atoms_table));
  TRY(in_transaction<void>(conn, [&]() -> MemoryResult<void> {
    auto again = conn.query(fmt::format("SELECT key_slot, key_gen FROM {} WHERE id = $1 AND {}",
                                        region.atoms_table, kLiveMutable),
                            params);
    if (!again) return std::unexpected(from_sql_error(std::move(again.error())));
    if (again->rows.empty()) return not_mutable();
    ASSIGN_OR_RETURN(auto current,
                     atom_key_from_columns(atom_id, again->rows[0][0], again->rows[0][1]));
    if (!(current == binding)) return not_mutable();
    ASSIGN_OR_RETURN(auto live, load_atom_keys(engine.database(), {&current, 1}));
    if (!live.front()) return not_mutable();
    const sql::Value update[] = {sql::Value::blob(*resealed), sql::Value::integer(atom_id),
                                 sql::Value::integer(region.region_id), sql::Value::timestamp(now)};
    auto written = conn.execute(
        fmt::format("UPDATE {} SET sealed = $1 WHERE id = $2 AND region_id = $3 AND immutable = 0 "
                    "AND (expires_at IS NULL OR expires_at > $4)",
                    region.atoms_table),
        update);
    if (!written) return std::unexpected(from_sql_error(std::move(written.error())));
    if (rows_affected(*written) == 0) return not_mutable();
    return {};
  }));
  region.sealed_cache->take();
  return true;
}

MemoryResult<bool> update_plaintext(sql::Connection& conn, const Region& region,
                                    std::string_view name, std::int64_t atom_id,
                                    const std::string& payload_text, std::int64_t now,
                                    CancelFlag flag) {
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  return in_transaction<bool>(conn, [&]() -> MemoryResult<bool> {
    const sql::Value params[] = {sql::Value::integer(atom_id),
                                 sql::Value::integer(region.region_id), sql::Value::timestamp(now)};
    auto rows = conn.query(fmt::format("SELECT CAST(payload AS TEXT) FROM {} WHERE id = $1 AND {}",
                                       region.atoms_table, kLiveMutable),
                           params);
    if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
    if (rows->rows.empty()) {
      return std::unexpected(MemoryError::atom_not_mutable(atom_id, std::string(name)));
    }
    ASSIGN_OR_RETURN(auto stored_text, expect_text(rows->rows.front()[0]));
    auto stored = read_engine_json(stored_text);
    if (!stored) {
      return std::unexpected(MemoryError::text(
          fmt::format("atom {} payload is invalid JSON: {}", atom_id, stored.error())));
    }
    // Compared as the column would hold the new payload: the same JSONB normalisation
    // applied to both, so a number written another way but stored alike is no change.
    const sql::Value text = sql::Value::text(payload_text);
    auto normalised = conn.query("SELECT CAST(CAST($1 AS JSONB) AS TEXT)", {&text, 1});
    if (!normalised) return std::unexpected(from_sql_error(std::move(normalised.error())));
    ASSIGN_OR_RETURN(auto new_text, expect_text(normalised->rows.front()[0]));
    if (new_text == stored_text) return false;
    const sql::Value update[] = {text, sql::Value::integer(atom_id),
                                 sql::Value::integer(region.region_id), sql::Value::timestamp(now)};
    auto written = conn.execute(
        fmt::format("UPDATE {} SET payload = CAST($1 AS JSONB) WHERE id = $2 AND region_id = $3 "
                    "AND immutable = 0 AND (expires_at IS NULL OR expires_at > $4)",
                    region.atoms_table),
        update);
    if (!written) return std::unexpected(from_sql_error(std::move(written.error())));
    if (rows_affected(*written) == 0) {
      return std::unexpected(MemoryError::atom_not_mutable(atom_id, std::string(name)));
    }
    return true;
  });
}

}  // namespace

MemoryResult<bool> update_payload(MemoryEngine& engine, std::string_view region_name,
                                  std::int64_t atom_id, const sql::JsonTree& payload) {
  const auto shared_flag = engine.database().current_cancellation();
  CancelFlag flag = shared_flag.get();
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  const std::string name = fold_region_name(region_name);
  ASSIGN_OR_RETURN(auto region, lookup_region(engine, name));
  const std::int64_t now = now_micros();
  if (region.encrypted()) {
    DatabaseHandle session = engine.lock_session();
    ASSIGN_OR_RETURN(auto conn, engine.open_connection());
    auto changed = [&]() -> MemoryResult<bool> {
      TRY(revalidate_region(engine, *conn, region, name));
      return update_encrypted(engine, session, *conn, region, name, atom_id, payload, now, flag);
    }();
    if (!changed) {
      retire_region_on_not_found(engine, name, region.region_id, changed.error().kind(), session);
    }
    conn.reset();
    return changed;
  }
  const std::string payload_text = compact_json(payload);
  auto session = std::make_unique<DatabaseHandle>(engine.lock_session());
  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  if (auto valid = revalidate_region(engine, *conn, region, name); !valid) {
    retire_region_on_not_found(engine, name, region.region_id, valid.error().kind(), *session);
    return std::unexpected(std::move(valid.error()));
  }
  RegionPin pin = engine.database().pin_in_use(static_cast<std::uint64_t>(region.region_id));
  session.reset();
  auto changed = evict_region_on_result(
      engine, name, region.region_id,
      update_plaintext(*conn, region, name, atom_id, payload_text, now, flag));
  conn.reset();
  return changed;
}

}  // namespace keldorn::mem
