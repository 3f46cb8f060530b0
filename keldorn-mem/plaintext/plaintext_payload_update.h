// The payload update of a plaintext region's atom in one transaction: the stored JSONB
// payload compared with the new one under the column's own normalisation, so a number
// written another way but stored alike is no change, and replaced in place otherwise.
// The caller holds the region pinned and has revalidated it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {

// True when the stored payload changed; AtomNotMutable when the atom is not a live,
// mutable atom of the region. `payload_text` is the new payload's compact JSON.
MemoryResult<bool> update_plaintext_payload(sql::Connection& conn, const Region& region,
                                            std::string_view name, std::int64_t atom_id,
                                            const std::string& payload_text, std::int64_t now,
                                            CancelFlag flag);

}  // namespace keldorn::mem
