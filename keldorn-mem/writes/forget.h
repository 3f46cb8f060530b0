// Forget: atoms of one region removed for good. On an encrypted region the region's
// sealed ANN segment is invalidated first, then the atoms' key slots are tombstoned
// (cryptographic erasure), then the rows and everything naming them are deleted in one
// batch nothing can cancel; that order is fixed, so a failure part way leaves rows
// whose keys are gone (verify reports them key_erased and the next open removes them),
// never keys whose rows are gone. A plaintext forget deletes rows and dependents in
// one transaction. The whole of forget_atoms holds the engine's session and write
// locks; the immutability check holds the session lock only.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-mem/engine/atom_delete_statements.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

struct ErasedSlot {
  std::int64_t atom_id = 0;
  std::uint64_t old_generation = 0;
  std::uint64_t new_generation = 0;
  std::uint32_t slot = 0;
  friend bool operator==(const ErasedSlot&, const ErasedSlot&) = default;
};

struct ForgetOutcome {
  std::uint64_t rows_deleted = 0;
  std::vector<ErasedSlot> erased_slots;
};

struct ForgetReport {
  bool encrypted = false;
  std::uint64_t rows_deleted = 0;
  std::vector<ErasedSlot> erased_slots;
  // Ascending; empty when forced.
  std::vector<std::int64_t> immutable_skipped;
};

// `ids` are the validated ids in request order; `force` forgets immutable atoms too.
MemoryResult<ForgetReport> forget(MemoryEngine& engine, std::string_view region_name,
                                  std::span<const std::int64_t> ids, bool force, CancelFlag flag);

// `name` is the folded region name, `region` the handle lookup_region gave for it.
MemoryResult<ForgetOutcome> forget_atoms(MemoryEngine& engine, std::string_view name,
                                         const Region& region, std::span<const std::int64_t> ids,
                                         CancelFlag flag);

MemoryResult<std::uint64_t> forget_plaintext_atoms(sql::Connection& conn, const Region& region,
                                                   std::span<const std::int64_t> ids,
                                                   AtomIds source = AtomIds::Unchecked);

// The atoms the references name, in their order: rows read from the region.
std::vector<std::int64_t> ref_atom_ids(std::span<const AtomKeyRef> refs);

// AtomInUse for the first pinned atom of the list.
MemoryResult<void> check_atoms_not_pinned(Database& database, std::span<const AtomKeyRef> refs);
// Tombstones the keys in one batch; the hooks' follow-up work goes to `session`.
MemoryResult<std::vector<ErasedSlot>> erase_atom_keys(DatabaseHandle& session,
                                                      std::span<const AtomKeyRef> refs);
// The ids of the rows' first column.
MemoryResult<std::set<std::int64_t>> collect_row_id_set(std::span<const sql::Row> rows,
                                                        CancelFlag flag);

}  // namespace keldorn::mem
