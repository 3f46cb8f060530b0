/*
 * Turns a chunk of atom ids into one attestation each by setting every stored row against the key
 * slot it names. verify_sealed_chunk first gathers the rows by id and the distinct slots they
 * name. read_slot_map then fetches those slots, and judge combines the two without further reads.
 * A bad row or slot becomes a verdict, while a database failure or a cancellation ends the call
 * with an error.
 */
#include "keldorn-mem/sealed/sealed_verify.h"

#include <map>
#include <set>
#include <unordered_map>

#include "keldorn-base/try.h"
#include "keldorn-mem/keys/id_chunks.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/wipe.h"
#include "keldorn-mem/sealed/sealed_atoms.h"
#include "keldorn/key_slot_format.h"

namespace keldorn::mem {

namespace {

struct StoredAtom {
  // Absent when the sealed column is not a blob or the key columns are invalid.
  std::optional<AtomKeyRef> key;
  // Stays empty whenever `key` is absent, so judge reads it only after the key check.
  std::vector<std::uint8_t> sealed;
};

// The slot records of one chunk: a record, or none for a slot the store cannot read or
// verify. The whole map is absent when the key-slot file does not exist.
using SlotMap = std::map<std::uint32_t, std::optional<SlotRecord>>;

// Tries one batch first and goes slot by slot only when the error can belong to a single slot.
// Every requested slot has an entry in a map that is returned.
MemoryResult<std::optional<SlotMap>> read_slot_map(Database& db,
                                                   const std::vector<std::uint32_t>& slots) {
  SlotMap map;
  // With no slot wanted, no row has a usable key, and judge returns before it looks into the map.
  if (slots.empty()) return map;
  auto batch = db.read_atom_records(slots);
  if (batch) {
    for (std::size_t i = 0; i < slots.size(); ++i) map[slots[i]] = (*batch)[i];
    return map;
  }
  const StorageError& error = batch.error();
  if (error.kind() == StorageErrorKind::Io && error.io_kind() == platform::OsErrorKind::NotFound) {
    return std::nullopt;
  }
  // These errors concern the store as a whole, so reading the slots singly would not narrow them
  // down.
  if (error.kind() == StorageErrorKind::RegionKeysDisabled ||
      error.kind() == StorageErrorKind::Io) {
    return std::unexpected(MemoryError::database(error));
  }
  // One slot failed the batch: read them one by one so only that one is marked.
  for (std::uint32_t slot : slots) {
    auto record = db.read_atom_record(slot);
    if (record) {
      map[slot] = *record;
    } else if (record.error().kind() == StorageErrorKind::RegionStoreCorrupt) {
      map[slot] = std::nullopt;
    } else {
      return std::unexpected(MemoryError::database(std::move(record.error())));
    }
  }
  return map;
}

AtomAttestation judge(const Region& region, std::int64_t id, const StoredAtom* stored,
                      const std::optional<SlotMap>& slots) {
  AtomAttestation out{.atom_id = id};
  if (stored == nullptr) return out;
  // Set ahead of the checks, so each later return that assigns no other verdict reports Tampered.
  out.verdict = IntegrityVerdict::Tampered;
  if (!stored->key) return out;
  const AtomKeyRef& key = *stored->key;
  out.key_slot = key.key_slot;
  if (!slots) {
    out.verdict = IntegrityVerdict::KeyErased;
    return out;
  }
  // `at` finds the slot because every row with a key put its slot into the wanted set.
  const auto& record = slots->at(key.key_slot);
  if (!record) return out;
  // A row sealed at generation 3 whose slot now stands at 4 ends here, with key_gen 4 reported.
  if (!record->is_live() || record->owner_id != static_cast<std::uint64_t>(id) ||
      record->generation != static_cast<std::uint64_t>(key.key_generation)) {
    out.verdict = IntegrityVerdict::KeyErased;
    out.key_gen = static_cast<std::int64_t>(record->generation);
    return out;
  }
  out.key_gen = key.key_generation;
  // Unwrapped on its own first, so that a bad wrapped key (aad_bound not set) can be told from a
  // bad blob (aad_bound true).
  auto unwrapped =
      crypto::unwrap_content_key(region.region_keys->atom_wrap_key.span(), record->wrapped_key);
  if (!unwrapped) return out;
  unwrapped->clear();
  out.aad_bound = true;
  auto opened = open_sealed_atom(region.region_keys->atom_wrap_key.span(), record->wrapped_key,
                                 static_cast<std::uint64_t>(id), stored->sealed);
  if (opened) {
    wipe_string(opened->text);
    wipe_json(opened->payload);
    out.verdict = IntegrityVerdict::Authentic;
  }
  return out;
}

}  // namespace

// An id listed twice gets two attestations. After an error `out` may already hold some of the
// chunk's verdicts.
MemoryResult<void> verify_sealed_chunk(Database& db, sql::Connection& conn, const Region& region,
                                       std::span<const std::int64_t> chunk, CancelFlag flag,
                                       std::vector<AtomAttestation>& out) {
  ASSIGN_OR_RETURN(auto rows, select_region_ids(conn, "id, key_slot, sealed, key_gen",
                                                region.atoms_table, region.region_id, chunk));
  std::unordered_map<std::int64_t, StoredAtom> stored;
  std::set<std::uint32_t> wanted;
  for (const auto& row : rows.rows) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
    StoredAtom atom;
    auto key = atom_key_from_columns(id, row[1], row[3]);
    if (key && row[2].tag() == sql::ValueTag::Blob) {
      atom.key = *key;
      ASSIGN_OR_RETURN(auto bytes, expect_blob(row[2]));
      atom.sealed.assign(bytes.begin(), bytes.end());
      wanted.insert(key->key_slot);
    }
    // Stored even without a key: an id that is not in the map counts as having no row at all.
    stored[id] = std::move(atom);
  }
  ASSIGN_OR_RETURN(auto slots,
                   read_slot_map(db, std::vector<std::uint32_t>(wanted.begin(), wanted.end())));
  for (std::int64_t id : chunk) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    auto found = stored.find(id);
    out.push_back(judge(region, id, found == stored.end() ? nullptr : &found->second, slots));
  }
  return {};
}

}  // namespace keldorn::mem
