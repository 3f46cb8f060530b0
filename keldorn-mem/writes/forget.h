// Forget: atoms of one region removed for good, as the erasure road removes them
// (writes/atom_erasure.h): on an encrypted region the sealed ANN segment, then the
// atoms' keys (cryptographic erasure), then the rows and everything naming them in one
// batch nothing can cancel; on a plaintext one the rows and dependents in one
// transaction. forget skips immutable atoms unless forced, holding the engine's session
// lock only for that check; forget_atoms holds the session and write locks throughout.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/forget_outcome.h"
#include "keldorn-mem/records/region_entry.h"

namespace keldorn::mem {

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

// The ids of the rows' first column.
MemoryResult<std::set<std::int64_t>> collect_row_id_set(std::span<const sql::Row> rows,
                                                        CancelFlag flag);

}  // namespace keldorn::mem
