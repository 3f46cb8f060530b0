#include "keldorn-mem/sealed/sealed_atom_erasure.h"

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atom_delete_statements.h"
#include "keldorn-mem/engine/write_steps.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/sealed/segment_key_records.h"

namespace keldorn::mem {

namespace {

// The atoms the references name, in their order: rows read from the region.
std::vector<std::int64_t> ref_atom_ids(std::span<const AtomKeyRef> refs) {
  std::vector<std::int64_t> ids;
  ids.reserve(refs.size());
  for (const auto& ref : refs) ids.push_back(ref.atom_id);
  return ids;
}

}  // namespace

MemoryResult<void> check_atoms_not_pinned(Database& database, std::span<const AtomKeyRef> refs) {
  std::vector<std::uint64_t> ids;
  ids.reserve(refs.size());
  for (const auto& ref : refs) ids.push_back(static_cast<std::uint64_t>(ref.atom_id));
  if (auto pinned = database.pins().first_pinned_atom(ids)) {
    return std::unexpected(MemoryError::database(StorageError::atom_in_use(*pinned)));
  }
  return {};
}

MemoryResult<std::vector<ErasedSlot>> erase_atom_keys(DatabaseHandle& session,
                                                      std::span<const AtomKeyRef> refs) {
  std::vector<TombstoneRequest> requests;
  requests.reserve(refs.size());
  for (const auto& ref : refs) {
    requests.push_back({.atom_id = static_cast<std::uint64_t>(ref.atom_id),
                        .slot = ref.key_slot,
                        .generation = static_cast<std::uint64_t>(ref.key_generation)});
  }
  auto receipts = session.database().tombstone_batch(session, requests);
  if (!receipts) return std::unexpected(MemoryError::database(std::move(receipts.error())));
  std::vector<ErasedSlot> erased;
  erased.reserve(receipts->size());
  for (const auto& receipt : *receipts) {
    erased.push_back({.atom_id = static_cast<std::int64_t>(receipt.atom_id),
                      .old_generation = receipt.previous_generation,
                      .new_generation = receipt.generation,
                      .slot = receipt.slot});
  }
  return erased;
}

MemoryResult<ForgetOutcome> erase_sealed_atoms(DatabaseHandle& session, sql::Connection& conn,
                                               const Region& region,
                                               std::span<const std::int64_t> ids, CancelFlag flag) {
  ASSIGN_OR_RETURN(auto refs,
                   select_atom_key_slots(conn, region.region_id, region.atoms_table, ids));
  TRY(check_atoms_not_pinned(session.database(), refs));
  // The last point at which an encrypted erasure can stop: from here the segment, the
  // keys and the rows go to their end.
  TRY(check_cancelled(flag));
  TRY(drop_sealed_ann_segment(session, conn, region.region_id, region.atoms_table));
  ASSIGN_OR_RETURN(auto erased, erase_atom_keys(session, refs));
  // The key rows were read from the region under the write lock still held, so their
  // atoms are the rows to delete.
  ASSIGN_OR_RETURN(auto rows, delete_atoms_uncancellable(conn, region.region_id, region.atoms_table,
                                                         ref_atom_ids(refs), AtomIds::RegionRows));
  return ForgetOutcome{.rows_deleted = rows, .erased_slots = std::move(erased)};
}

}  // namespace keldorn::mem
