// The rows of a batch of new atoms in a plaintext region: one row per atom, ids from
// `first_id` on in atom order, each with its vector, payload and text in columns of
// their own, stored by one INSERT text for the whole batch (insert_each) in the caller's
// open write transaction. The cancellation flag is read before each row is prepared; the
// first failure is the result and leaves the caller to roll back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/atom_input.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {

MemoryResult<void> insert_plaintext_rows(sql::Connection& conn, const Region& region,
                                         std::span<const AtomInput> atoms,
                                         std::span<const std::vector<float>> vectors,
                                         std::int64_t first_id, CancelFlag flag);

}  // namespace keldorn::mem
