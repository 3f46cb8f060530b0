#include "keldorn-mem/writes/remember.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory_resource>
#include <unordered_set>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atom_liveness.h"
#include "keldorn-mem/engine/batch_runs.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/region_session.h"
#include "keldorn-mem/engine/write_steps.h"
#include "keldorn-mem/keys/pending_atom_slots.h"
#include "keldorn-mem/records/compact_json_text.h"
#include "keldorn-mem/records/hit_orderings.h"
#include "keldorn-mem/records/region_embedding_check.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/wipe.h"
#include "keldorn-mem/sealed/write_generation.h"
#include "keldorn-mem/writes/edge_upsert.h"
#include "keldorn-mem/writes/idempotency_digest.h"
#include "keldorn-sql/connection/query_each.h"
#include "keldorn-sql/types/shared_bytes.h"
#include "keldorn-txn/commit_slot.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::mem {

namespace {

// About what a batch's key set takes for each key: its node and its share of the buckets.
constexpr std::size_t kKeySetBytesPerEntry = 64;

// Writes the derived_from edges of a new atom to its sources (ascending, distinct).
MemoryResult<void> link_derived_from(sql::Connection& conn, std::int64_t atom_id,
                                     std::span<const std::int64_t> sources,
                                     const sql::JsonTree* evidence) {
  for (std::int64_t source : sources) {
    if (source == atom_id) return std::unexpected(MemoryError::link_cycle(atom_id, atom_id));
    TRY(upsert_edge(conn, atom_id, source, EdgeKind::DerivedFrom, 1.0f, evidence));
  }
  return {};
}

struct Binding {
  std::string request_mac;
  std::int64_t atom_id = 0;
};

// Whether the bound atom is live now, from its row's expires_at and then the key columns
// of the region's liveness check, empty when the row is gone. The expiry is tested here
// rather than in SQL: a statement that carried the clock would differ on every call and
// never be answered from the result cache.
MemoryResult<bool> bound_atom_live(const AtomLiveness& liveness, std::int64_t atom_id,
                                   std::span<const sql::Value> atom) {
  if (atom.empty()) return false;
  ASSIGN_OR_RETURN(auto expires_at, stored_optional_timestamp(atom[0]));
  if (expires_at && *expires_at <= now_micros()) return false;
  return liveness.row_live(atom_id, atom.subspan(1));
}

constexpr std::string_view kBindingLookupSql =
    "SELECT request_mac, atom_id FROM memory_idempotency WHERE region_id = $1 AND kind = $2 AND "
    "key_mac = $3";

// Text values of `count` digests, `digest(i)` pointing at the i-th, made from one
// buffer they all share: a batch's thousand keys would otherwise take a thousand heap
// blocks and give them back again on the writing thread, under the lock of the one
// heap that the helpers take too.
template <typename Digest>
std::vector<sql::Value> shared_digest_texts(std::size_t count, Digest digest) {
  sql::SharedBytes buffer(count * DigestHex::kSize);
  char* const texts = reinterpret_cast<char*>(buffer.bytes().data());
  std::vector<sql::Value> values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char* at = texts + i * DigestHex::kSize;
    digest(i)->view().copy(at, DigestHex::kSize);
    values.push_back(buffer.text({at, DigestHex::kSize}));
  }
  return values;
}

// A key's parameters of kBindingLookupSql and of the stale binding's DELETE.
std::array<sql::Value, 3> binding_key(const Region& region, std::string_view kind,
                                      sql::Value key_mac) {
  return {sql::Value::integer(region.region_id), sql::Value::text(kind), std::move(key_mac)};
}
std::array<sql::Value, 3> binding_key(const Region& region, std::string_view kind,
                                      std::string_view key_mac) {
  return binding_key(region, kind, sql::Value::text(key_mac));
}

// The live binding of the key `key` from its kBindingLookupSql rows `found`, or none;
// `row_found` tells a key with no row at all apart from one whose row is stale.
MemoryResult<std::optional<Binding>> binding_of_rows(MemoryEngine& engine, sql::Connection& conn,
                                                     const Region& region,
                                                     std::span<const sql::Value> key,
                                                     const sql::QueryResult& found,
                                                     bool purge_stale, bool* row_found) {
  if (row_found != nullptr) *row_found = !found.rows.empty();
  if (found.rows.empty()) return std::nullopt;
  const sql::Row& row = found.rows.front();
  ASSIGN_OR_RETURN(auto atom_id, expect_integer(row[1]));
  const sql::Value row_key[] = {sql::Value::integer(region.region_id),
                                sql::Value::integer(atom_id)};
  const AtomLiveness liveness = atom_liveness(engine, region);
  std::string text = "SELECT expires_at";
  liveness.append_key_columns(text);
  text.append(" FROM ").append(region.atoms_table).append(" WHERE region_id = $1 AND id = $2");
  auto atoms = conn.query(text, row_key);
  if (!atoms) return std::unexpected(from_sql_error(std::move(atoms.error())));
  std::span<const sql::Value> atom;
  if (!atoms->rows.empty()) atom = atoms->rows.front();
  ASSIGN_OR_RETURN(auto live, bound_atom_live(liveness, atom_id, atom));
  if (!live) {
    if (purge_stale) {
      auto purged = conn.execute(
          "DELETE FROM memory_idempotency WHERE region_id = $1 AND kind = $2 AND key_mac = $3",
          key);
      if (!purged) return std::unexpected(from_sql_error(std::move(purged.error())));
    }
    return std::nullopt;
  }
  ASSIGN_OR_RETURN(auto request_mac, expect_text(row[0]));
  return Binding{std::move(request_mac), atom_id};
}

// The bound atom of an identical request, none without a live binding, or the conflict.
MemoryResult<std::optional<std::int64_t>> resolve_binding(const std::optional<Binding>& binding,
                                                          std::string_view request_mac) {
  if (!binding) return std::nullopt;
  if (binding->request_mac != request_mac) {
    return std::unexpected(MemoryError::idempotency_conflict(binding->atom_id));
  }
  return binding->atom_id;
}

// resolve_binding of the binding of `key` (binding_key's values) as one lookup reads it.
MemoryResult<std::optional<std::int64_t>> resolve_idempotency_key(
    MemoryEngine& engine, sql::Connection& conn, const Region& region,
    std::span<const sql::Value> key, std::string_view request_mac, bool purge_stale,
    bool* row_found = nullptr) {
  auto found = conn.query(kBindingLookupSql, key);
  if (!found) return std::unexpected(from_sql_error(std::move(found.error())));
  ASSIGN_OR_RETURN(auto binding,
                   binding_of_rows(engine, conn, region, key, *found, purge_stale, row_found));
  return resolve_binding(binding, request_mac);
}

constexpr std::string_view kBindingInsertSql =
    "INSERT INTO memory_idempotency (region_id, kind, key_mac, request_mac, atom_id) VALUES "
    "($1, $2, $3, $4, $5)";

// Binds the key of `key` (binding_key's values, taken) to the atom.
MemoryResult<void> insert_binding(sql::Connection& conn, std::array<sql::Value, 3>&& key,
                                  sql::Value&& request_mac, std::int64_t atom_id) {
  const sql::Value params[] = {std::move(key[0]), std::move(key[1]), std::move(key[2]),
                               std::move(request_mac), sql::Value::integer(atom_id)};
  auto inserted = conn.execute(kBindingInsertSql, params);
  if (!inserted) return std::unexpected(from_sql_error(std::move(inserted.error())));
  return {};
}

// The checks a write makes before any lock: the atom's fields and a supplied embedding.
MemoryResult<void> precheck(std::string_view name, const Region& region, const AtomInput& atom) {
  TRY(validate_atom_fields(atom.importance, atom.confidence));
  if (atom.embedding) {
    TRY(check_region_embedding(name, region.dim, *atom.embedding, "passage"));
  }
  return {};
}

// The replay check's row: the region's kRegionCheckColumns, then the binding's request_mac
// and atom_id, then the bound atom's id (NULL when its row is gone) and the columns
// bound_atom_live reads.
constexpr std::size_t kReplayBindingColumn = 8;

// The replay check in one statement, so in one snapshot: the key's binding joined to the
// region row that revalidates the handle and to the bound atom's row. It reads no clock,
// so a repeated check is answered from the statement's result cache. The atom's join
// keeps one key pair, its primary key against the binding's atom_id (the region is
// matched against the parameter instead of as a second pair), so a check the cache does
// not answer reads the bound atom by its key rather than the whole atoms table.
const std::string& replay_check_sql(const Region& region, const AtomLiveness& liveness) {
  // Kept for the last atoms table asked for, per thread: the text names the table, and
  // building it on every check cost more than the rest of a replay's own work.
  thread_local std::string table;
  thread_local std::string text;
  if (table == region.atoms_table && !text.empty()) return text;
  table = region.atoms_table;
  text.clear();
  text.append("SELECT ")
      .append(kRegionCheckColumns)
      .append(", i.request_mac, i.atom_id, a.id, a.expires_at");
  liveness.append_key_columns(text, "a.");
  text.append(" FROM memory_idempotency i JOIN memory_regions r ON r.id = i.region_id LEFT JOIN ")
      .append(region.atoms_table)
      .append(
          " a ON a.id = i.atom_id AND a.region_id = $1 WHERE i.region_id = $1 AND "
          "i.kind = $2 AND i.key_mac = $3");
  return text;
}

// The read-only replay check: the bound atom of an identical request, none (the write
// transaction decides), or the conflict. The handle is revalidated from the row the check
// reads; without a replay the region session begins there, and both digests are left in
// `key_mac` and `request_mac` for the write.
MemoryResult<std::optional<std::int64_t>> check_replay_read_only(
    MemoryEngine& engine, sql::Connection& conn, std::string_view name, const Region& region,
    const AtomInput& atom, std::span<const std::int64_t> sorted, const sql::JsonTree* evidence,
    std::string_view idempotency_key, CancelFlag flag, DatabaseHandle& span,
    std::optional<RegionSession>& session, DigestHex& key_mac, DigestHex& request_mac) {
  TRY(check_cancelled(flag));
  key_mac = idempotency_key_mac(digest_key_of(region), atom.kind, idempotency_key);
  const sql::Value key[] = {sql::Value::integer(region.region_id), sql::Value::text(atom.kind),
                            sql::Value::text(key_mac.view())};
  // Shared: a repeated check is answered from the statement's result cache, and its rows
  // are read in place rather than copied.
  const AtomLiveness liveness = atom_liveness(engine, region);
  auto found = conn.query_shared(replay_check_sql(region, liveness), key);
  if (!found) return std::unexpected(from_sql_error(std::move(found.error())));
  // Without a binding the region row is read on its own: nothing else needs its snapshot.
  std::span<const sql::Value> row;
  if (!(*found)->rows.empty()) row = (*found)->rows.front();
  TRY(settle_revalidation(
      engine, name, region, span,
      row.empty() ? revalidate_region(engine, conn, region, name)
                  : check_region_row(engine, row.first(kReplayBindingColumn), region, name)));
  TRY(precheck(name, region, atom));
  const CompactJsonText payload_json(atom.payload);
  request_mac = idempotency_request_mac(digest_key_of(region), key_mac.view(), atom,
                                        payload_json.view(), sorted, evidence);
  std::optional<std::int64_t> replayed;
  if (!row.empty()) {
    ASSIGN_OR_RETURN(auto atom_id, expect_integer(row[kReplayBindingColumn + 1]));
    std::span<const sql::Value> bound = row.subspan(kReplayBindingColumn + 2);
    if (bound.front().is_null()) bound = {};
    ASSIGN_OR_RETURN(auto live,
                     bound_atom_live(liveness, atom_id, bound.empty() ? bound : bound.subspan(1)));
    if (live) {
      ASSIGN_OR_RETURN(auto bound_mac, expect_text_view(row[kReplayBindingColumn]));
      if (bound_mac != request_mac.view()) {
        return std::unexpected(MemoryError::idempotency_conflict(atom_id));
      }
      replayed = atom_id;
    }
  }
  if (!replayed) {
    // A replay is answered whole under the session lock, which every key erasure takes
    // too, so it needs no pin; a call that goes on to write pins the region before the
    // lock is released.
    ASSIGN_OR_RETURN(auto begun,
                     begin_checked_region_session(engine, name, region, flag, span, {}));
    session.emplace(std::move(begun));
  }
  TRY(check_cancelled(flag));
  return replayed;
}

// After a committed write: the highest id raised, and on an encrypted region the
// write counter advanced with the cached sealed state restamped.
void after_commit(MemoryEngine& engine, const Region& region, std::int64_t highest, bool inserted) {
  raise_max_atom_id(region, highest);
  if (inserted) bump_write_generation(engine, region);
}

}  // namespace

DigestHex idempotency_request_mac(std::optional<std::span<const std::uint8_t, 32>> key,
                                  std::string_view key_mac, const AtomInput& atom,
                                  std::string_view payload_json,
                                  std::span<const std::int64_t> sorted_sources,
                                  const sql::JsonTree* evidence) {
  std::string evidence_json = evidence ? compact_json(*evidence) : std::string();
  // Seven length words: the six fields' and the source count's.
  const std::size_t size = 7 * 8 + kIdempotencyRequestLabel.size() + key_mac.size() +
                           atom.kind.size() + atom.text.size() + payload_json.size() + 4 + 4 +
                           (atom.created_at ? 9 : 1) + (atom.expires_at ? 9 : 1) + 1 +
                           (atom.embedding ? 9 + 4 * atom.embedding->size() : 1) +
                           8 * sorted_sources.size() + evidence_json.size();
  DigestInput input(size);
  input.field(kIdempotencyRequestLabel);
  input.field(key_mac);
  input.field(atom.kind);
  input.field(atom.text);
  input.field(payload_json);
  input.f32(atom.importance);
  input.f32(atom.confidence);
  for (const std::optional<std::int64_t>& time : {atom.created_at, atom.expires_at}) {
    input.byte(time ? 1 : 0);
    if (time) input.u64(static_cast<std::uint64_t>(*time));
  }
  input.byte(atom.immutable ? 1 : 0);
  input.byte(atom.embedding ? 1 : 0);
  if (atom.embedding) {
    input.u64(atom.embedding->size());
    for (float component : *atom.embedding) input.f32(component);
  }
  input.u64(sorted_sources.size());
  for (std::int64_t source : sorted_sources) input.u64(static_cast<std::uint64_t>(source));
  input.field(evidence_json);
  wipe_string(evidence_json);
  return keyed_digest_hex(key, input.bytes());
}

MemoryResult<std::int64_t> remember(MemoryEngine& engine, std::string_view region_name,
                                    AtomInput atom, std::span<const std::int64_t> sources,
                                    const sql::JsonTree* evidence) {
  const auto shared_flag = engine.database().current_cancellation();
  CancelFlag flag = shared_flag.get();
  const std::string name = fold_region_name(region_name);
  ASSIGN_OR_RETURN(auto region, lookup_region(engine, name));
  TRY(check_cancelled(flag));
  TRY(precheck(name, region, atom));
  ASSIGN_OR_RETURN(auto session, begin_region_session(engine, name, region, flag));
  std::vector<AtomInput> atoms;
  atoms.push_back(std::move(atom));
  ASSIGN_OR_RETURN(auto vectors, embed_passages(name, region, atoms, flag));
  const std::vector<std::int64_t> sorted = sorted_unique_ids(sources);
  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  DatabaseHandle span = engine.lock_session(/*with_write_lock=*/true);
  PendingAtomSlots pending(&span);
  auto written =
      track(pending,
            run_in_transaction(*conn,
                               [&]() -> MemoryResult<std::int64_t> {
                                 TRY(revalidate_region(engine, *conn, region, name));
                                 TRY(select_live_atom_keys(engine, *conn, region, name, sorted));
                                 ASSIGN_OR_RETURN(
                                     auto ids, write_live_batch(engine.database(), *conn, region,
                                                                std::move(atoms),
                                                                std::move(vectors), pending, flag));
                                 TRY(link_derived_from(*conn, ids.front(), sorted, evidence));
                                 return ids.front();
                               },
                               {.flag = flag}));
  if (!written) {
    retire_region_on_not_found(engine, name, region.region_id, written.error().kind(), span);
    return written;
  }
  after_commit(engine, region, *written, true);
  return written;
}

namespace {

// Both forms of a keyed remember: the replay reads the request in place, and only a
// write takes it, by move from an owned request and by copy from a borrowed one.
template <typename Request>
MemoryResult<KeyedOutcome> remember_keyed(MemoryEngine& engine, std::string_view region_name,
                                          Request&& atom, std::span<const std::int64_t> sources,
                                          const sql::JsonTree* evidence,
                                          std::string_view idempotency_key) {
  if (idempotency_key.empty()) return std::unexpected(MemoryError::text("empty idempotency key"));
  const auto shared_flag = engine.database().current_cancellation();
  CancelFlag flag = shared_flag.get();
  const std::string name = fold_region_name(region_name);
  ASSIGN_OR_RETURN(auto region, lookup_region(engine, name));
  TRY(check_cancelled(flag));
  const std::vector<std::int64_t> sorted = sorted_unique_ids(sources);
  DigestHex key_mac;
  DigestHex request_mac;
  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  std::optional<RegionSession> session;
  {
    DatabaseHandle span = engine.lock_session();
    ASSIGN_OR_RETURN(auto replayed, check_replay_read_only(engine, *conn, name, region, atom,
                                                           sorted, evidence, idempotency_key, flag,
                                                           span, session, key_mac, request_mac));
    if (replayed) return KeyedOutcome{*replayed, false};
  }
  const std::string kind = atom.kind;
  std::vector<AtomInput> atoms;
  atoms.push_back(std::forward<Request>(atom));
  ASSIGN_OR_RETURN(auto vectors, embed_passages(name, region, atoms, flag));
  DatabaseHandle span = engine.lock_session(/*with_write_lock=*/true);
  PendingAtomSlots pending(&span);
  auto outcome =
      track(pending,
            run_in_transaction(
                *conn,
                [&]() -> MemoryResult<KeyedOutcome> {
                  TRY(revalidate_region(engine, *conn, region, name));
                  ASSIGN_OR_RETURN(
                      auto bound, resolve_idempotency_key(engine, *conn, region,
                                                          binding_key(region, kind, key_mac.view()),
                                                          request_mac.view(), true));
                  if (bound) return KeyedOutcome{*bound, false};
                  TRY(select_live_atom_keys(engine, *conn, region, name, sorted));
                  ASSIGN_OR_RETURN(
                      auto ids, write_live_batch(engine.database(), *conn, region, std::move(atoms),
                                                 std::move(vectors), pending, flag));
                  TRY(insert_binding(*conn, binding_key(region, kind, key_mac.view()),
                                     sql::Value::text(request_mac.view()), ids.front()));
                  TRY(link_derived_from(*conn, ids.front(), sorted, evidence));
                  return KeyedOutcome{ids.front(), true};
                },
                {.flag = flag}));
  if (!outcome) {
    retire_region_on_not_found(engine, name, region.region_id, outcome.error().kind(), span);
    return outcome;
  }
  after_commit(engine, region, outcome->id, outcome->inserted);
  return outcome;
}

}  // namespace

MemoryResult<KeyedOutcome> remember_idempotent(MemoryEngine& engine, std::string_view region_name,
                                               AtomInput&& atom,
                                               std::span<const std::int64_t> sources,
                                               const sql::JsonTree* evidence,
                                               std::string_view idempotency_key) {
  return remember_keyed(engine, region_name, std::move(atom), sources, evidence, idempotency_key);
}

MemoryResult<KeyedOutcome> remember_idempotent(MemoryEngine& engine, std::string_view region_name,
                                               const AtomInput& atom,
                                               std::span<const std::int64_t> sources,
                                               const sql::JsonTree* evidence,
                                               std::string_view idempotency_key) {
  return remember_keyed(engine, region_name, atom, sources, evidence, idempotency_key);
}

MemoryResult<std::vector<KeyedOutcome>> remember_batch(MemoryEngine& engine,
                                                       std::string_view region_name,
                                                       std::vector<BatchEntry> entries) {
  const auto shared_flag = engine.database().current_cancellation();
  CancelFlag flag = shared_flag.get();
  TRY(check_cancelled(flag));
  if (entries.empty()) return std::vector<KeyedOutcome>{};
  const std::string name = fold_region_name(region_name);
  ASSIGN_OR_RETURN(auto region, lookup_region(engine, name));
  {
    // The set's nodes come from one block: a thousand keys cost a thousand allocations and
    // frees on the process's one heap otherwise.
    std::pmr::monotonic_buffer_resource nodes(entries.size() * kKeySetBytesPerEntry);
    std::pmr::unordered_set<std::string_view> keys(&nodes);
    keys.reserve(entries.size());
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
  ASSIGN_OR_RETURN(auto session, begin_region_session(engine, name, region, flag));
  for (const auto& entry : entries) TRY(precheck(name, region, entry.atom));
  // An entry's digests, and the values of its binding's key (binding_key), made once for
  // the lookups and the binding's INSERT.
  struct Digests {
    DigestHex key_mac;
    DigestHex request_mac;
    std::array<sql::Value, 3> key;
  };
  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  std::vector<Digests> digests(entries.size());
  // The keys the read-only check found no row for, and the commit it read: a write
  // transaction that starts from the same commit finds no row for them either. The check
  // reads every entry, so a key bound to another request refuses the batch before anything
  // is embedded, wherever it stands among new keys.
  std::vector<bool> unbound(digests.size(), false);
  std::optional<std::uint64_t> checked_commit;
  {
    // Each entry's digests depend on that entry alone: a large batch spreads them over the
    // batch helpers. The lookups need every key digest; the request digests are wanted
    // only once an entry's binding row is read, and by the write, so the helpers make
    // them while the check reads the rows.
    BatchRunPipeline digest_runs(
        entries.size(),
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) {
            digests[i].key_mac = idempotency_key_mac(digest_key_of(region), entries[i].atom.kind,
                                                     entries[i].idempotency_key);
          }
        },
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) {
            const BatchEntry& entry = entries[i];
            const CompactJsonText payload_json(entry.atom.payload);
            digests[i].request_mac =
                idempotency_request_mac(digest_key_of(region), digests[i].key_mac.view(),
                                        entry.atom, payload_json.view(), {}, nullptr);
          }
        });
    digest_runs.wait_for_first_pass();
    // The key values are made on this thread: the process's threads share one heap, and
    // the helpers would queue for it.
    std::vector<sql::Value> key_macs =
        shared_digest_texts(entries.size(), [&](std::size_t i) { return &digests[i].key_mac; });
    for (std::size_t i = 0; i < entries.size(); ++i) {
      digests[i].key = binding_key(region, entries[i].atom.kind, std::move(key_macs[i]));
    }
    std::optional<DatabaseHandle> span;
    if (region.encrypted()) span.emplace(engine.lock_session());
    ASSIGN_OR_RETURN(
        auto replayed,
        run_in_transaction(
            *conn,
            [&]() -> MemoryResult<std::optional<std::vector<KeyedOutcome>>> {
              if (const txn::ReadTxn* snapshot = conn->read_transaction()) {
                checked_commit = snapshot->commit().txn_id;
              }
              TRY(revalidate_region(engine, *conn, region, name));
              // Every key's binding row at once: the keys are read in key
              // order, sharing their descent, rather than once a key.
              std::vector<std::span<const sql::Value>> key_sets;
              key_sets.reserve(digests.size());
              for (const Digests& d : digests) key_sets.emplace_back(d.key);
              TRY(check_cancelled(flag));
              auto found = sql::query_each(*conn, kBindingLookupSql, key_sets);
              if (!found) {
                return std::unexpected(from_sql_error(std::move(found.error())));
              }
              std::vector<KeyedOutcome> outcomes;
              bool every_entry_replayed = true;
              for (std::size_t i = 0; i < digests.size(); ++i) {
                const Digests& d = digests[i];
                TRY(check_cancelled(flag));
                bool row_found = true;
                ASSIGN_OR_RETURN(auto binding, binding_of_rows(engine, *conn, region, d.key,
                                                               (*found)[i], false, &row_found));
                if (binding) digest_runs.wait_for_item(i);
                ASSIGN_OR_RETURN(auto bound, resolve_binding(binding, d.request_mac.view()));
                unbound[i] = !row_found;
                if (!bound) every_entry_replayed = false;
                if (every_entry_replayed) outcomes.push_back({*bound, false});
              }
              if (!every_entry_replayed) return std::nullopt;
              return outcomes;
            },
            {.begin = "BEGIN READ ONLY", .flag = flag}));
    if (replayed) return std::move(*replayed);
    // Every request digest is made before the helpers go to the write.
    digest_runs.wait_for_all();
  }
  // The keys the batch draws need room in the atom key store: a store that must grow
  // starts growing now, beside the embedding and the row writes, rather than once the
  // keys are drawn; and the keys themselves are drawn beside the embedding.
  const auto new_atoms = static_cast<std::size_t>(std::ranges::count(unbound, true));
  AtomSlotRoom room =
      region.encrypted() ? make_atom_slot_room(engine.database(), new_atoms) : AtomSlotRoom{};
  AtomKeysAhead keys = AtomKeysAhead::start(region, new_atoms);
  std::vector<AtomInput> atoms;
  atoms.reserve(entries.size());
  for (auto& entry : entries) atoms.push_back(std::move(entry.atom));
  ASSIGN_OR_RETURN(auto vectors, embed_passages(name, region, atoms, flag));
  DatabaseHandle span = engine.lock_session();
  PendingAtomSlots pending(&span);
  auto outcomes = track(
      pending, run_in_transaction(
                   *conn,
                   [&]() -> MemoryResult<std::vector<KeyedOutcome>> {
                     TRY(revalidate_region(engine, *conn, region, name));
                     const txn::WriteTxn* write = conn->write_transaction();
                     const bool same_commit = checked_commit && write != nullptr &&
                                              write->base_commit &&
                                              write->base_commit->txn_id == *checked_commit;
                     std::vector<std::optional<std::int64_t>> bound(digests.size());
                     std::vector<std::size_t> pending_entries;
                     pending_entries.reserve(digests.size());
                     for (std::size_t i = 0; i < digests.size(); ++i) {
                       TRY(check_cancelled(flag));
                       if (same_commit && unbound[i]) {
                         pending_entries.push_back(i);
                         continue;
                       }
                       ASSIGN_OR_RETURN(auto found, resolve_idempotency_key(
                                                        engine, *conn, region, digests[i].key,
                                                        digests[i].request_mac.view(), true));
                       bound[i] = found;
                       if (!found) pending_entries.push_back(i);
                     }
                     // A batch of new keys only hands its atoms and vectors over whole.
                     std::vector<AtomInput> to_write;
                     std::vector<std::vector<float>> to_embed;
                     if (pending_entries.size() == atoms.size()) {
                       to_write = std::move(atoms);
                       to_embed = std::move(vectors);
                     } else {
                       to_write.reserve(pending_entries.size());
                       to_embed.reserve(pending_entries.size());
                       for (std::size_t i : pending_entries) {
                         to_write.push_back(std::move(atoms[i]));
                         to_embed.push_back(std::move(vectors[i]));
                       }
                     }
                     ASSIGN_OR_RETURN(auto ids, write_live_batch(engine.database(), *conn, region,
                                                                 std::move(to_write),
                                                                 std::move(to_embed), pending, flag,
                                                                 std::move(room), std::move(keys)));
                     std::vector<KeyedOutcome> result(digests.size());
                     for (std::size_t i = 0; i < digests.size(); ++i) {
                       if (bound[i]) result[i] = {*bound[i], false};
                     }
                     // The bindings' rows, the key values taken from the entries.
                     std::vector<sql::Value> request_macs = shared_digest_texts(
                         pending_entries.size(),
                         [&](std::size_t k) { return &digests[pending_entries[k]].request_mac; });
                     std::vector<std::array<sql::Value, 5>> bindings(pending_entries.size());
                     std::vector<std::span<const sql::Value>> binding_sets;
                     binding_sets.reserve(pending_entries.size());
                     for (std::size_t k = 0; k < pending_entries.size(); ++k) {
                       Digests& d = digests[pending_entries[k]];
                       bindings[k] = {std::move(d.key[0]), std::move(d.key[1]), std::move(d.key[2]),
                                      std::move(request_macs[k]), sql::Value::integer(ids[k])};
                       binding_sets.emplace_back(bindings[k]);
                       result[pending_entries[k]] = {ids[k], true};
                     }
                     TRY(check_cancelled(flag));
                     TRY(insert_each(*conn, kBindingInsertSql, binding_sets));
                     return result;
                   },
                   {.flag = flag}));
  if (!outcomes) {
    retire_region_on_not_found(engine, name, region.region_id, outcomes.error().kind(), span);
    return outcomes;
  }
  std::int64_t highest = 0;
  std::size_t inserted_count = 0;
  for (const auto& outcome : *outcomes) {
    if (outcome.inserted) {
      ++inserted_count;
      highest = std::max(highest, outcome.id);
    }
  }
  if (inserted_count == 0) return outcomes;
  after_commit(engine, region, highest, true);
  return outcomes;
}

}  // namespace keldorn::mem
