/*
 * Creates encrypted regions and later recovers their keys. Creation commits an id, wraps a random
 * key, reserves a slot for it, and only then inserts the row that records the slot and its
 * generation; a failure after the reservation erases the slot. Unlocking goes the other way, from
 * the row to the slot to the unwrapped key, and accepts a slot only when it matches the row. Both
 * paths end in the same derivation, so a new region and a reopened one get their sub-keys alike.
 */
#include "keldorn-mem/engine/region_keys.h"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "keldorn-base/try.h"
#include "keldorn-crypto/key_hierarchy.h"
#include "keldorn-crypto/random.h"
#include "keldorn-crypto/secure_memory.h"
#include "keldorn-mem/engine/atoms_tables.h"
#include "keldorn-mem/engine/write_steps.h"

namespace keldorn::mem {

namespace {

// A reserved region key slot not yet bound to a committed row; while armed, dropping it
// erases the slot and ignores the outcome.
class PendingRegionSlot {
 public:
  PendingRegionSlot(DatabaseHandle& session, std::int64_t region_id, std::uint32_t slot,
                    std::uint64_t generation)
      : session_(session), region_id_(region_id), slot_(slot), generation_(generation) {}
  ~PendingRegionSlot() {
    if (armed_) (void)forget();
  }
  PendingRegionSlot(const PendingRegionSlot&) = delete;
  PendingRegionSlot& operator=(const PendingRegionSlot&) = delete;

  // Names the owner and generation along with the slot, and leaves the guard armed; whoever calls
  // it directly decides whether the destructor should try again.
  StorageResult<void> forget() {
    return session_.database().forget_region_key(
        session_, slot_, static_cast<std::uint64_t>(region_id_), generation_);
  }
  void disarm() { armed_ = false; }

 private:
  DatabaseHandle& session_;
  std::int64_t region_id_;
  std::uint32_t slot_;
  std::uint64_t generation_;
  bool armed_ = true;
};

// The region key is only read here; the result holds the two derived keys, shared as const so that
// holders cannot change them.
MemoryResult<std::shared_ptr<const RegionKeys>> derive_region_keys(
    std::span<const std::uint8_t> region_key) {
  auto keys = std::make_shared<RegionKeys>();
  keys->atom_wrap_key = crypto::derive_atom_keys(region_key);
  keys->identity_mac_key = crypto::derive_identity_keys(region_key);
  return std::shared_ptr<const RegionKeys>(std::move(keys));
}

// Settles the pending slot after the row insert: success keeps it; a failure erases it,
// and a failed erase is named beside the insert's error (one more attempt follows).
MemoryResult<void> finish_region_slot(PendingRegionSlot& pending, MemoryResult<void> inserted) {
  if (inserted) {
    pending.disarm();
    return {};
  }
  // Called directly rather than left to the destructor, which would discard the error.
  auto forgotten = pending.forget();
  // Disarmed whatever the outcome, so a successful erase is not repeated by the destructor; after
  // a failed one, the call below is the last attempt.
  pending.disarm();
  if (forgotten) return inserted;
  auto combined =
      MemoryError::text(fmt::format("{}; additionally failed to tombstone pending region key: {}",
                                    inserted.error().message(), forgotten.error().message()));
  (void)pending.forget();
  return std::unexpected(std::move(combined));
}

}  // namespace

// `generation` must fit a signed 64-bit integer, since it is cast for SQL;
// `create_encrypted_region` checks this first. Metadata starts as NULL, which
// `read_region_metadata` reports as no re-embed mark.
MemoryResult<void> insert_encrypted_region_row(sql::Connection& conn, std::string_view name,
                                               std::uint16_t dim, EmbeddingMetric metric,
                                               std::string_view model_id, std::int64_t region_id,
                                               std::uint32_t slot, std::uint64_t generation) {
  // The row and its atoms table are made in one transaction, so a failure to create the table also
  // fails the region's insert.
  return run_in_transaction(conn, [&]() -> MemoryResult<void> {
    std::array<sql::Value, 7> params{sql::Value::integer(region_id),
                                     sql::Value::text(name),
                                     sql::Value::integer(dim),
                                     sql::Value::text(metric_word(metric)),
                                     sql::Value::text(model_id),
                                     sql::Value::integer(slot),
                                     sql::Value::integer(static_cast<std::int64_t>(generation))};
    auto inserted = conn.execute(
        "INSERT INTO memory_regions (id, name, embedding_dim, embedding_metric, model_id, "
        "encrypted, rsk_slot, rsk_gen, created_at, metadata) VALUES ($1, $2, $3, $4, $5, 1, $6, "
        "$7, CURRENT_TIMESTAMP, NULL)",
        params);
    if (!inserted) return std::unexpected(from_sql_error(std::move(inserted.error())));
    return create_atoms_table(conn, dim, metric, true);
  });
}

MemoryResult<CreatedEncryptedRegion> create_encrypted_region(
    MemoryEngine& engine, sql::Connection& conn, std::string_view name, std::uint16_t dim,
    EmbeddingMetric metric, std::string_view model_id, DatabaseHandle& session) {
  // The id is allocated and committed on its own, so a failed creation still uses it up.
  ASSIGN_OR_RETURN(auto region_id, run_in_transaction(conn, [&] {
                     return next_meta_id(conn, kNextRegionIdKey, 1);
                   }));
  Database& db = engine.database();
  // The raw key lives in a `SecretBuffer` for the whole call, because the sub-keys are derived
  // from it after the row is in place.
  crypto::SecretBuffer region_key = crypto::SecretBuffer::zeros(crypto::kKeySize);
  if (auto drawn = crypto::random_bytes(region_key.span()); !drawn) {
    return std::unexpected(MemoryError::text(
        fmt::format("region key could not be drawn: {}", drawn.error().message())));
  }
  if (!db.has_region_keys()) {
    return std::unexpected(MemoryError::database(StorageError::region_keys_disabled()));
  }
  auto wrapped = crypto::wrap_key(db.region_wrap_key(), region_key.span());
  if (!wrapped) return std::unexpected(MemoryError::database(std::move(wrapped.error())));
  // Declared right after the wrap succeeds, so each later return, early or not, wipes the wrapped
  // copy.
  struct WipeOnExit {
    crypto::WrappedKey& key;
    ~WipeOnExit() { crypto::secure_wipe(key); }
  } wipe_wrapped{*wrapped};
  // Checked before the cast to unsigned, where -1 would become 18446744073709551615 as the slot's
  // owner. No slot is reserved yet, so there is nothing to undo.
  if (region_id < 0) {
    return std::unexpected(
        MemoryError::text(fmt::format("allocated region id {} is out of range", region_id)));
  }
  auto reserved = db.reserve_region_slot(static_cast<std::uint64_t>(region_id), *wrapped);
  if (!reserved) return std::unexpected(MemoryError::database(std::move(reserved.error())));
  // From here until the slot is settled, leaving the function erases it.
  PendingRegionSlot pending(session, region_id, reserved->slot, reserved->generation);
  // SQL integers are signed: a generation of 2^63 would be stored as a negative number.
  if (reserved->generation > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    auto refusal =
        MemoryError::text(fmt::format("{} key generation {} cannot be represented in SQL metadata",
                                      "region", reserved->generation));
    // Passing the refusal in as a failed insert reuses the same cleanup. A failed input always
    // yields an error, so reading `settled.error()` is valid.
    auto settled = finish_region_slot(pending, std::unexpected(std::move(refusal)));
    return std::unexpected(std::move(settled.error()));
  }
  auto inserted = insert_encrypted_region_row(conn, name, dim, metric, model_id, region_id,
                                              reserved->slot, reserved->generation);
  // Settles the slot before the insert's error can return, so a failed erase is reported with it.
  TRY(finish_region_slot(pending, std::move(inserted)));
  ASSIGN_OR_RETURN(auto keys, derive_region_keys(region_key.span()));
  return CreatedEncryptedRegion{region_id, std::move(keys)};
}

// The returned copy belongs to the caller, who has to wipe it, as `unlock_region_key` does.
MemoryResult<WrappedSlotKey> read_region_key_slot(MemoryEngine& engine, std::string_view name,
                                                  const RegionRow& row) {
  auto forgotten = [&] {
    return std::unexpected(MemoryError::region_forgotten(std::string(name)));
  };
  if (!row.rsk_slot || !row.rsk_gen) return forgotten();
  auto record = engine.database().read_region_slot(*row.rsk_slot);
  if (!record) {
    // Only a missing file counts as forgotten. Other read failures stay database errors, so a
    // passing I/O problem is not reported as a lost key.
    if (record.error().kind() == StorageErrorKind::Io &&
        record.error().io_kind() == platform::OsErrorKind::NotFound) {
      return forgotten();
    }
    return std::unexpected(MemoryError::database(std::move(record.error())));
  }
  // All three must agree. If the row records generation 3 and the slot now holds 4, the slot was
  // rewritten since, and its key is not this row's even if the owner id matches.
  if (!record->is_live() || record->owner_id != static_cast<std::uint64_t>(row.id) ||
      record->generation != static_cast<std::uint64_t>(*row.rsk_gen)) {
    // The record holds wrapped key bytes even when it is refused, so they are wiped here as well.
    crypto::secure_wipe(record->wrapped_key);
    return forgotten();
  }
  WrappedSlotKey key = record->wrapped_key;
  crypto::secure_wipe(record->wrapped_key);
  return key;
}

MemoryResult<std::shared_ptr<const RegionKeys>> unlock_region_key(MemoryEngine& engine,
                                                                  std::string_view name,
                                                                  const RegionRow& row) {
  ASSIGN_OR_RETURN(auto wrapped, read_region_key_slot(engine, name, row));
  // Set up before the checks below, so a disabled key store or a failed unwrap also wipes the
  // wrapped key.
  struct WipeOnExit {
    WrappedSlotKey& key;
    ~WipeOnExit() { crypto::secure_wipe(key); }
  } wipe_wrapped{wrapped};
  Database& db = engine.database();
  if (!db.has_region_keys()) {
    return std::unexpected(MemoryError::database(StorageError::region_keys_disabled()));
  }
  auto region_key = crypto::unwrap_key(db.region_wrap_key(), wrapped);
  if (!region_key) return std::unexpected(MemoryError::database(std::move(region_key.error())));
  return derive_region_keys(region_key->span());
}

}  // namespace keldorn::mem
