// Verify on a plaintext region: nothing is sealed, so a row can only be confirmed to
// exist. Each id present in the region is PlaintextUnattested, any other Missing, one
// entry per requested id in request order; the ids are read in chunks of kReadChunk. The
// caller holds the region pinned and has revalidated it on `conn`; the flag is read
// before each chunk and each id.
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

MemoryResult<std::vector<AtomAttestation>> verify_plaintext(sql::Connection& conn,
                                                            const Region& region,
                                                            std::span<const std::int64_t> ids,
                                                            CancelFlag flag);

}  // namespace keldorn::mem
