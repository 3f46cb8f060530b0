// Verify on a plaintext region, one chunk of ids at a time: nothing is sealed, so a row
// can only be confirmed to exist. One verdict per id of the chunk is appended in request
// order: PlaintextUnattested for an id present in the region, else Missing. The caller
// holds the region pinned and has revalidated it on `conn`; the flag is read before each
// id.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/atom_attestation.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {

MemoryResult<void> verify_plaintext_chunk(sql::Connection& conn, const Region& region,
                                          std::span<const std::int64_t> chunk, CancelFlag flag,
                                          std::vector<AtomAttestation>& out);

}  // namespace keldorn::mem
