/*
 * Stores new atoms in a region, singly or in batches, and makes keyed requests repeatable: the
 * same key with the same request yields the atom stored the first time. Each write looks up and
 * pins the region, computes the vectors with no session lock held, then takes the lock and does
 * its checks and inserts in one transaction. The handle is checked again there, because the region
 * may have changed during the embedding. Keyed writes first look for a replay in a read-only
 * transaction, which saves the embedding when one is found.
 */
#include "keldorn-mem/engine/remember.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <set>

#include "keldorn-mem/engine/atom_key_slots.h"
#include "keldorn-mem/engine/edge_upsert.h"
#include "keldorn-mem/engine/hit_orderings.h"
#include "keldorn-mem/engine/idempotency_digest.h"
#include "keldorn-mem/engine/memory_try.h"
#include "keldorn-mem/engine/pending_atom_slots.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/region_session.h"
#include "keldorn-mem/engine/stored_values.h"
#include "keldorn-mem/engine/wipe.h"
#include "keldorn-txn/commit_slot.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::mem {

namespace {

MemoryResult<void> check_cancelled(CancelFlag flag) {
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  return {};
}

// One of the transaction statements, through the statement cache (execute_sql would
// first look for the SHOW and INSERT forms it rewrites).
sql::SqlResult<sql::ExecutionResult> run_control(sql::Connection& conn, std::string_view text) {
  return conn.execute(text, {});
}

// "BEGIN" (or `begin`), the body, a cancellation point, "COMMIT"; any failure after
// "BEGIN" rolls back and the first failure is the result.
template <typename T, typename Body>
MemoryResult<T> in_transaction(sql::Connection& conn, std::string_view begin, CancelFlag flag,
                               Body&& body) {
  // A failed "BEGIN" opened no transaction, so this path returns without a rollback.
  if (auto started = run_control(conn, begin); !started) {
    return std::unexpected(from_sql_error(std::move(started.error())));
  }
  // The lambda confines the early returns of MEM_CHECK: they leave the lambda only, and control
  // still reaches the rollback below.
  MemoryResult<T> result = [&]() -> MemoryResult<T> {
    MEM_CHECK(check_cancelled(flag));
    MemoryResult<T> value = body();
    // A cancel turns a finished body into Interrupted, but an error of the body's own is kept,
    // since value is tested first.
    if (value && cancel_requested(flag)) return std::unexpected(interrupted_error());
    return value;
  }();
  if (!result) {
    (void)run_control(conn, "ROLLBACK");
    return result;
  }
  // The outcome of the rollback is dropped here as well, so the caller sees why the commit failed.
  if (auto committed = run_control(conn, "COMMIT"); !committed) {
    (void)run_control(conn, "ROLLBACK");
    return std::unexpected(from_sql_error(std::move(committed.error())));
  }
  return result;
}

// The key for the idempotency digests, or none for a plaintext region. The span points into the
// region's own key memory, so it must not outlive region_keys.
std::optional<std::span<const std::uint8_t, 32>> identity_key(const Region& region) {
  if (!region.encrypted()) return std::nullopt;
  return std::span<const std::uint8_t, 32>(region.region_keys->identity_mac_key.span().data(), 32);
}

// Lowest byte first whatever the host's byte order, so a digest stored on one machine matches on
// another. 1.0f has the bits 0x3F800000 and is written as 00 00 80 3F.
template <typename Int>
void append_le(std::vector<std::uint8_t>& out, Int v) {
  std::uint8_t bytes[sizeof(Int)];
  for (std::size_t i = 0; i < sizeof(Int); ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
  out.insert(out.end(), bytes, bytes + sizeof(Int));
}
void append_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  append_le(out, v);
}
// The length in front keeps neighbouring fields apart: without it "ab" then "c" would give the
// same bytes as "a" then "bc", and two different requests would share a digest.
void append_field(std::vector<std::uint8_t>& out, std::string_view bytes) {
  append_u64(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}
// The bit pattern is written, not the value, so 0.0 and -0.0 count as different requests although
// they compare equal.
void append_f32(std::vector<std::uint8_t>& out, float v) {
  append_le(out, std::bit_cast<std::uint32_t>(v));
}
// The leading byte separates a missing time from time zero: none is the single byte 00, zero is 01
// followed by eight zero bytes.
void append_optional_time(std::vector<std::uint8_t>& out, std::optional<std::int64_t> v) {
  out.push_back(v ? 1 : 0);
  if (v) append_u64(out, static_cast<std::uint64_t>(*v));
}

// Writes the derived_from edges of a new atom to its sources (ascending, distinct).
MemoryResult<void> link_derived_from(sql::Connection& conn, std::int64_t atom_id,
                                     std::span<const std::int64_t> sources,
                                     const sql::JsonTree* evidence) {
  // Both callers run this inside their write transaction, so an error at a later source also
  // undoes the atom and the edges already written.
  for (std::int64_t source : sources) {
    if (source == atom_id) return std::unexpected(MemoryError::link_cycle(atom_id, atom_id));
    MEM_CHECK(upsert_edge(conn, atom_id, source, EdgeKind::DerivedFrom, 1.0f, evidence));
  }
  return {};
}

struct Binding {
  std::string request_mac;
  std::int64_t atom_id = 0;
};

// The live binding of a key, or none; `row_found` tells a key with no row at all apart
// from one whose row is stale.
MemoryResult<std::optional<Binding>> lookup_idempotency_binding(
    MemoryEngine& engine, sql::Connection& conn, const Region& region, std::string_view kind,
    std::string_view key_mac, bool purge_stale, bool* row_found) {
  const sql::Value key[] = {sql::Value::integer(region.region_id), sql::Value::text(kind),
                            sql::Value::text(key_mac)};
  auto found = conn.query(
      "SELECT request_mac, atom_id FROM memory_idempotency WHERE region_id = $1 AND kind = $2 AND "
      "key_mac = $3",
      key);
  if (!found) return std::unexpected(from_sql_error(std::move(found.error())));
  // Set before the atom is examined, so a stale binding reports true here and still returns none.
  // remember_batch depends on the difference: a stale row has to be purged, a missing one does
  // not.
  if (row_found != nullptr) *row_found = !found->rows.empty();
  if (found->rows.empty()) return std::nullopt;
  const sql::Row& row = found->rows.front();
  MEM_TRY(atom_id, expect_integer(row[1]));
  // The row is read by key alone and its expiry tested here: a statement that carried
  // the clock would differ on every call and never be answered from the result cache.
  const sql::Value row_key[] = {sql::Value::integer(region.region_id),
                                sql::Value::integer(atom_id)};
  std::string text =
      region.encrypted() ? "SELECT expires_at, key_slot, key_gen FROM " : "SELECT expires_at FROM ";
  text.append(region.atoms_table).append(" WHERE region_id = $1 AND id = $2");
  auto atoms = conn.query(text, row_key);
  if (!atoms) return std::unexpected(from_sql_error(std::move(atoms.error())));
  // Stays false when the atom's row is gone, which makes the binding stale just as expiry does.
  bool live = false;
  if (!atoms->rows.empty()) {
    const sql::Row& atom = atoms->rows.front();
    MEM_TRY(expires_at, stored_optional_timestamp(atom[0]));
    // The expiry moment itself counts as expired: with the clock at 1000, an atom expiring at 1000
    // is dead and one expiring at 1001 is live. select_live_atom_keys draws the line at the same
    // place in SQL.
    live = !expires_at || *expires_at > now_micros();
    // On an encrypted region an unexpired row is not enough: without its atom key the atom counts
    // as gone.
    if (live && region.encrypted()) {
      MEM_TRY(key, check_atom_key_binding(engine.database(), atom_id, atom[1], atom[2]));
      live = key.has_value();
    }
  }
  if (!live) {
    // The read-only passes leave purge_stale off because they cannot write. The write passes turn
    // it on, so the old row is out before insert_binding adds one for the same region, kind and
    // key.
    if (purge_stale) {
      auto purged = conn.execute(
          "DELETE FROM memory_idempotency WHERE region_id = $1 AND kind = $2 AND key_mac = $3",
          key);
      if (!purged) return std::unexpected(from_sql_error(std::move(purged.error())));
    }
    return std::nullopt;
  }
  MEM_TRY(request_mac, expect_text(row[0]));
  return Binding{std::move(request_mac), atom_id};
}

// The bound atom of an identical request, none without a live binding, or the conflict.
MemoryResult<std::optional<std::int64_t>> resolve_idempotency_key(
    MemoryEngine& engine, sql::Connection& conn, const Region& region, std::string_view kind,
    std::string_view key_mac, std::string_view request_mac, bool purge_stale,
    bool* row_found = nullptr) {
  MEM_TRY(binding,
          lookup_idempotency_binding(engine, conn, region, kind, key_mac, purge_stale, row_found));
  if (!binding) return std::nullopt;
  // The key was used before for a request with other contents. The error carries the atom it is
  // bound to. A stale binding does not get this far, so its key can be taken by a new request.
  if (binding->request_mac != request_mac) {
    return std::unexpected(MemoryError::idempotency_conflict(binding->atom_id));
  }
  return binding->atom_id;
}

MemoryResult<void> insert_binding(sql::Connection& conn, const Region& region,
                                  std::string_view kind, std::string_view key_mac,
                                  std::string_view request_mac, std::int64_t atom_id) {
  const sql::Value params[] = {sql::Value::integer(region.region_id), sql::Value::text(kind),
                               sql::Value::text(key_mac), sql::Value::text(request_mac),
                               sql::Value::integer(atom_id)};
  auto inserted = conn.execute(
      "INSERT INTO memory_idempotency (region_id, kind, key_mac, request_mac, atom_id) VALUES "
      "($1, $2, $3, $4, $5)",
      params);
  if (!inserted) return std::unexpected(from_sql_error(std::move(inserted.error())));
  return {};
}

// The checks a write makes before any lock: the atom's fields and a supplied embedding.
MemoryResult<void> precheck(std::string_view name, const Region& region, const AtomInput& atom) {
  MEM_CHECK(validate_atom_fields(atom.importance, atom.confidence));
  if (atom.embedding) {
    MEM_CHECK(check_region_embedding(name, region.dim, *atom.embedding, "passage"));
  }
  return {};
}

// After a committed write: the highest id raised, and on an encrypted region the
// write counter advanced with the cached sealed state restamped.
void after_commit(MemoryEngine& engine, const Region& region, std::int64_t highest, bool inserted) {
  // A replay passes inserted as false: its id may still raise the highest known one, but the write
  // generation stays put because nothing was written.
  raise_max_atom_id(region, highest);
  if (inserted) bump_write_generation(engine, region);
}

}  // namespace

// Reduces everything that makes two requests the same to one digest: each field goes into a byte
// buffer in a fixed order, which is then hashed under the region's key, if it has one. Order,
// widths and label are part of the stored format. If any of them changes, the request_mac rows
// already stored stop matching and honest repeats come back as conflicts. Sources must arrive
// sorted and distinct, or the same set in another order would digest differently.
std::string idempotency_request_mac(std::optional<std::span<const std::uint8_t, 32>> key,
                                    std::string_view key_mac, const AtomInput& atom,
                                    std::string_view payload_json,
                                    std::span<const std::int64_t> sorted_sources,
                                    const sql::JsonTree* evidence) {
  std::string evidence_json = evidence ? compact_json(*evidence) : std::string();
  std::vector<std::uint8_t> input;
  input.reserve(160 + atom.kind.size() + atom.text.size() + payload_json.size() +
                evidence_json.size() + 8 * sorted_sources.size() +
                (atom.embedding ? 4 * atom.embedding->size() : 0));
  append_field(input, kIdempotencyRequestLabel);
  append_field(input, key_mac);
  append_field(input, atom.kind);
  append_field(input, atom.text);
  append_field(input, payload_json);
  append_f32(input, atom.importance);
  append_f32(input, atom.confidence);
  append_optional_time(input, atom.created_at);
  append_optional_time(input, atom.expires_at);
  input.push_back(atom.immutable ? 1 : 0);
  // The presence byte tells a supplied embedding, even an empty one, from none. A request that
  // brings its own vector therefore differs from the same text left to the embedder.
  input.push_back(atom.embedding ? 1 : 0);
  if (atom.embedding) {
    append_u64(input, atom.embedding->size());
    for (float component : *atom.embedding) append_f32(input, component);
  }
  append_u64(input, sorted_sources.size());
  for (std::int64_t source : sorted_sources) append_u64(input, static_cast<std::uint64_t>(source));
  append_field(input, evidence_json);
  std::string digest = keyed_digest_hex(key, input);
  // The buffer and the evidence text hold the request in readable form, so both are wiped once the
  // digest is made.
  wipe_bytes(input);
  wipe_string(evidence_json);
  return digest;
}

// Succeeds when each id names an atom that is stored, unexpired and, on an encrypted region, still
// has its key. It gathers the ids that pass into a set and then walks the request against it. With
// ids 4, 9 and 12 and rows for 4 and 12, the result is atom_not_live for 9.
MemoryResult<void> select_live_atom_keys(MemoryEngine& engine, sql::Connection& conn,
                                         const Region& region, std::string_view name,
                                         std::span<const std::int64_t> ids) {
  if (ids.empty()) return {};
  const sql::Value params[] = {sql::Value::integer(region.region_id),
                               sql::Value::timestamp(now_micros())};
  // The ids are 64-bit integers, so they can be written into the statement text without quoting;
  // the table name comes from the region handle.
  auto rows = conn.query(
      fmt::format("SELECT {} FROM {} WHERE region_id = $1 AND id IN ({}) AND (expires_at IS NULL "
                  "OR expires_at > $2)",
                  region.encrypted() ? "id, key_slot, key_gen" : "id", region.atoms_table,
                  join_id_list(ids)),
      params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  std::set<std::int64_t> live;
  if (region.encrypted()) {
    std::vector<AtomKeyRef> refs;
    for (const auto& row : rows->rows) {
      MEM_TRY(id, expect_integer(row[0]));
      MEM_TRY(ref, atom_key_from_columns(id, row[1], row[2]));
      refs.push_back(ref);
    }
    // keys runs parallel to refs: an empty entry at position i means that atom's key is gone, and
    // its id stays out of the set.
    MEM_TRY(keys, read_atom_key_slots(engine.database(), refs));
    for (std::size_t i = 0; i < refs.size(); ++i) {
      if (keys[i]) live.insert(refs[i].atom_id);
    }
  } else {
    for (const auto& row : rows->rows) {
      MEM_TRY(id, expect_integer(row[0]));
      live.insert(id);
    }
  }
  // Walking ids and not the rows is what finds the missing ones; the first in the caller's order
  // is reported.
  for (std::int64_t id : ids) {
    if (!live.contains(id))
      return std::unexpected(MemoryError::atom_not_live(id, std::string(name)));
  }
  return {};
}

MemoryResult<std::int64_t> remember(MemoryEngine& engine, std::string_view region_name,
                                    AtomInput atom, std::span<const std::int64_t> sources,
                                    const sql::JsonTree* evidence) {
  const auto shared_flag = engine.database().current_cancellation();
  CancelFlag flag = shared_flag.get();
  const std::string name = fold_region_name(region_name);
  MEM_TRY(region, lookup_region(engine, name));
  MEM_CHECK(check_cancelled(flag));
  MEM_CHECK(precheck(name, region, atom));
  // The session's pin lasts to the end of the function, so the region stays in use during the
  // embedding below, when the session lock is free.
  MEM_TRY(session, begin_region_session(engine, name, region, flag));
  std::vector<AtomInput> atoms;
  atoms.push_back(std::move(atom));
  MEM_TRY(vectors, embed_passages(name, region, atoms, flag));
  const std::vector<std::int64_t> sorted = sorted_unique_ids(sources);
  MEM_TRY(conn, engine.open_connection());
  DatabaseHandle span = engine.lock_session(/*with_write_lock=*/true);
  // pending is given the address of span and is therefore declared after it, which has it
  // destroyed first.
  PendingAtomSlots pending(&span);
  auto written =
      track(pending,
            in_transaction<std::int64_t>(*conn, "BEGIN", flag, [&]() -> MemoryResult<std::int64_t> {
              // The check made for the session is out of date by now, as the lock was free during
              // the embedding. This one reads in the same transaction as the write.
              MEM_CHECK(revalidate_region(engine, *conn, region, name));
              MEM_CHECK(select_live_atom_keys(engine, *conn, region, name, sorted));
              // One atom goes in, so the id at the front is the new atom's.
              MEM_TRY(ids, write_live_batch(engine.database(), *conn, region, std::move(atoms),
                                            std::move(vectors), pending, flag));
              MEM_CHECK(link_derived_from(*conn, ids.front(), sorted, evidence));
              return ids.front();
            }));
  if (!written) {
    // Done while span is still held, because the retired entry is parked in it.
    retire_region_on_not_found(engine, name, region.region_id, written.error().kind(), span);
    return written;
  }
  after_commit(engine, region, *written, true);
  return written;
}

MemoryResult<KeyedOutcome> remember_idempotent(MemoryEngine& engine, std::string_view region_name,
                                               AtomInput atom,
                                               std::span<const std::int64_t> sources,
                                               const sql::JsonTree* evidence,
                                               std::string_view idempotency_key) {
  if (idempotency_key.empty()) return std::unexpected(MemoryError::text("empty idempotency key"));
  const auto shared_flag = engine.database().current_cancellation();
  CancelFlag flag = shared_flag.get();
  const std::string name = fold_region_name(region_name);
  MEM_TRY(region, lookup_region(engine, name));
  MEM_CHECK(check_cancelled(flag));
  const std::vector<std::int64_t> sorted = sorted_unique_ids(sources);
  // Both digests are filled in by the read pass and used again by the write pass, so they live
  // outside its lambda.
  std::string key_mac;
  std::string request_mac;
  MEM_TRY(conn, engine.open_connection());
  // The session begins inside the read transaction that looks for a replay, so the
  // region is revalidated once for both.
  std::optional<RegionSession> session;
  {
    DatabaseHandle span = engine.lock_session();
    MEM_TRY(replayed,
            in_transaction<std::optional<std::int64_t>>(
                *conn, "BEGIN READ ONLY", flag, [&]() -> MemoryResult<std::optional<std::int64_t>> {
                  MEM_TRY(begun, begin_region_session_on(engine, *conn, name, region, flag, span));
                  // Moved out of the lambda so that the pin survives the read transaction and the
                  // lock, and covers the embedding and the write as well.
                  session.emplace(std::move(begun));
                  MEM_CHECK(precheck(name, region, atom));
                  key_mac = idempotency_key_mac(identity_key(region), atom.kind, idempotency_key);
                  std::string payload_json = compact_json(atom.payload);
                  request_mac = idempotency_request_mac(identity_key(region), key_mac, atom,
                                                        payload_json, sorted, evidence);
                  wipe_string(payload_json);
                  return resolve_idempotency_key(engine, *conn, region, atom.kind, key_mac,
                                                 request_mac, false);
                }));
    // A replay ends here with inserted false, before any embedding is computed. Leaving the block
    // otherwise releases the lock, so that the embedder does not run under it.
    if (replayed) return KeyedOutcome{*replayed, false};
  }
  // Copied before the atom is moved away; the write pass still needs the kind for the lookup and
  // the binding.
  const std::string kind = atom.kind;
  std::vector<AtomInput> atoms;
  atoms.push_back(std::move(atom));
  MEM_TRY(vectors, embed_passages(name, region, atoms, flag));
  DatabaseHandle span = engine.lock_session(/*with_write_lock=*/true);
  PendingAtomSlots pending(&span);
  auto outcome = track(
      pending,
      in_transaction<KeyedOutcome>(*conn, "BEGIN", flag, [&]() -> MemoryResult<KeyedOutcome> {
        MEM_CHECK(revalidate_region(engine, *conn, region, name));
        // Looked up a second time because another caller may have bound the key while no lock was
        // held. Without this, two equal requests running side by side could each store an atom.
        MEM_TRY(bound,
                resolve_idempotency_key(engine, *conn, region, kind, key_mac, request_mac, true));
        if (bound) return KeyedOutcome{*bound, false};
        // The sources are checked after the replay lookup, so a repeated request still gets its
        // atom when a source has expired in the meantime.
        MEM_CHECK(select_live_atom_keys(engine, *conn, region, name, sorted));
        MEM_TRY(ids, write_live_batch(engine.database(), *conn, region, std::move(atoms),
                                      std::move(vectors), pending, flag));
        // The binding commits together with the atom: a failure in either, or in the edges after
        // them, leaves neither behind.
        MEM_CHECK(insert_binding(*conn, region, kind, key_mac, request_mac, ids.front()));
        MEM_CHECK(link_derived_from(*conn, ids.front(), sorted, evidence));
        return KeyedOutcome{ids.front(), true};
      }));
  if (!outcome) {
    retire_region_on_not_found(engine, name, region.region_id, outcome.error().kind(), span);
    return outcome;
  }
  after_commit(engine, region, outcome->id, outcome->inserted);
  return outcome;
}

MemoryResult<std::vector<KeyedOutcome>> remember_batch(MemoryEngine& engine,
                                                       std::string_view region_name,
                                                       std::vector<BatchEntry> entries) {
  const auto shared_flag = engine.database().current_cancellation();
  CancelFlag flag = shared_flag.get();
  MEM_CHECK(check_cancelled(flag));
  // An empty batch succeeds before the region is looked up, so it does so for an unknown region
  // name too.
  if (entries.empty()) return std::vector<KeyedOutcome>{};
  const std::string name = fold_region_name(region_name);
  MEM_TRY(region, lookup_region(engine, name));
  {
    // The set holds views into entries, which stay in place while this block runs. Keys are
    // compared without their kind, so one key used under two kinds in a batch is refused as well.
    std::set<std::string_view> keys;
    for (const auto& entry : entries) {
      if (entry.idempotency_key.empty()) {
        return std::unexpected(MemoryError::text("empty idempotency key"));
      }
      if (!keys.insert(entry.idempotency_key).second) {
        return std::unexpected(MemoryError::text(
            fmt::format("idempotency key {} appears twice in one batch", entry.idempotency_key)));
      }
    }
  }
  MEM_TRY(session, begin_region_session(engine, name, region, flag));
  for (const auto& entry : entries) MEM_CHECK(precheck(name, region, entry.atom));
  struct Digests {
    std::string kind;
    std::string key_mac;
    std::string request_mac;
  };
  std::vector<Digests> digests;
  digests.reserve(entries.size());
  for (const auto& entry : entries) {
    std::string payload_json = compact_json(entry.atom.payload);
    std::string key_mac =
        idempotency_key_mac(identity_key(region), entry.atom.kind, entry.idempotency_key);
    // Batch entries have no sources or evidence. Their digest equals that of a remember_idempotent
    // call without either, so each of the two can replay what the other stored.
    std::string request_mac = idempotency_request_mac(identity_key(region), key_mac, entry.atom,
                                                      payload_json, {}, nullptr);
    wipe_string(payload_json);
    digests.push_back({entry.atom.kind, std::move(key_mac), std::move(request_mac)});
  }
  MEM_TRY(conn, engine.open_connection());
  // The keys the read-only check found no row for, and the commit it read: a write
  // transaction that starts from the same commit finds no row for them either.
  std::vector<bool> unbound(digests.size(), false);
  std::optional<std::uint64_t> checked_commit;
  {
    std::optional<DatabaseHandle> span;
    // On an encrypted region the lookups below also check atom keys, and key erasure takes this
    // same lock.
    if (region.encrypted()) span.emplace(engine.lock_session());
    MEM_TRY(replayed,
            in_transaction<std::optional<std::vector<KeyedOutcome>>>(
                *conn, "BEGIN READ ONLY", flag,
                [&]() -> MemoryResult<std::optional<std::vector<KeyedOutcome>>> {
                  // If there is no read transaction to ask, checked_commit stays empty and the
                  // write pass looks up each key again.
                  if (const txn::ReadTxn* snapshot = conn->read_transaction()) {
                    checked_commit = snapshot->commit().txn_id;
                  }
                  MEM_CHECK(revalidate_region(engine, *conn, region, name));
                  std::vector<KeyedOutcome> outcomes;
                  bool all = true;
                  for (std::size_t i = 0; i < digests.size(); ++i) {
                    const Digests& d = digests[i];
                    MEM_CHECK(check_cancelled(flag));
                    bool row_found = true;
                    MEM_TRY(bound, resolve_idempotency_key(engine, *conn, region, d.kind, d.key_mac,
                                                           d.request_mac, false, &row_found));
                    // True only where no row exists. A stale row leaves this false, so the write
                    // pass visits the key again and purges the row.
                    unbound[i] = !row_found;
                    // The loop goes on after a miss, since unbound is needed for each entry and a
                    // later key may still be in conflict. The 0 standing in for a missing id does
                    // not get out: with all false the list is dropped.
                    if (!bound) all = false;
                    outcomes.push_back({bound.value_or(0), false});
                  }
                  if (!all) return std::nullopt;
                  return outcomes;
                }));
    if (replayed) return std::move(*replayed);
  }
  std::vector<AtomInput> atoms;
  atoms.reserve(entries.size());
  for (auto& entry : entries) atoms.push_back(std::move(entry.atom));
  // Entries already bound are embedded too, because their bindings may have gone stale by the time
  // the write pass settles which ones to store.
  MEM_TRY(vectors, embed_passages(name, region, atoms, flag));
  DatabaseHandle span = engine.lock_session();
  PendingAtomSlots pending(&span);
  auto outcomes = track(
      pending,
      in_transaction<std::vector<KeyedOutcome>>(
          *conn, "BEGIN", flag, [&]() -> MemoryResult<std::vector<KeyedOutcome>> {
            MEM_CHECK(revalidate_region(engine, *conn, region, name));
            const txn::WriteTxn* write = conn->write_transaction();
            // If the check read commit 41 and this transaction starts from 41, the keys without a
            // row are not looked up again. If it starts from 42, another write came between and
            // all of them are.
            const bool same_commit = checked_commit && write != nullptr && write->base_commit &&
                                     write->base_commit->txn_id == *checked_commit;
            std::vector<std::optional<std::int64_t>> bound(digests.size());
            std::vector<std::size_t> pending_entries;
            for (std::size_t i = 0; i < digests.size(); ++i) {
              MEM_CHECK(check_cancelled(flag));
              if (same_commit && unbound[i]) {
                pending_entries.push_back(i);
                continue;
              }
              MEM_TRY(found,
                      resolve_idempotency_key(engine, *conn, region, digests[i].kind,
                                              digests[i].key_mac, digests[i].request_mac, true));
              bound[i] = found;
              if (!found) pending_entries.push_back(i);
            }
            std::vector<AtomInput> to_write;
            std::vector<std::vector<float>> to_embed;
            // Each index is in pending_entries once, so no atom or vector is moved from twice.
            for (std::size_t i : pending_entries) {
              to_write.push_back(std::move(atoms[i]));
              to_embed.push_back(std::move(vectors[i]));
            }
            MEM_TRY(ids, write_live_batch(engine.database(), *conn, region, std::move(to_write),
                                          std::move(to_embed), pending, flag));
            std::vector<KeyedOutcome> result(digests.size());
            for (std::size_t i = 0; i < digests.size(); ++i) {
              if (bound[i]) result[i] = {*bound[i], false};
            }
            // ids follows pending_entries, not the batch. With three entries and the middle one
            // bound to atom 7, pending_entries is 0 and 2; if the new ids are 20 and 21, the
            // result is 20 inserted, 7 replayed, 21 inserted, in the caller's order.
            for (std::size_t k = 0; k < pending_entries.size(); ++k) {
              MEM_CHECK(check_cancelled(flag));
              const Digests& d = digests[pending_entries[k]];
              MEM_CHECK(insert_binding(*conn, region, d.kind, d.key_mac, d.request_mac, ids[k]));
              result[pending_entries[k]] = {ids[k], true};
            }
            return result;
          }));
  if (!outcomes) {
    retire_region_on_not_found(engine, name, region.region_id, outcomes.error().kind(), span);
    return outcomes;
  }
  // Only inserted ids count towards the highest. When the write pass finds each entry bound after
  // all, inserted stays false and after_commit is skipped.
  std::int64_t highest = 0;
  bool inserted = false;
  for (const auto& outcome : *outcomes) {
    if (outcome.inserted) {
      inserted = true;
      highest = std::max(highest, outcome.id);
    }
  }
  if (inserted) after_commit(engine, region, highest, true);
  return outcomes;
}

}  // namespace keldorn::mem
