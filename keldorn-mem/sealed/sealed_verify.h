// Verify on an encrypted region, one chunk of ids at a time: one read of the rows' sealed
// bytes and key columns, one batch read of the key slots they name from the atom key
// store, then one verdict per id of the chunk appended in request order, by the first
// rule that holds: no row, Missing; no sealed blob or invalid key columns, Tampered; no
// key-slot file, KeyErased; an unreadable slot, Tampered; a slot no longer bound to the
// atom at its generation, KeyErased with the slot's generation; a key that does not
// unwrap, Tampered; a blob that does not authenticate against the atom id, Tampered with
// the binding proven; else Authentic. Cryptographic failures never fail the call, and
// opened content is wiped at once. The caller holds the session lock throughout and has
// revalidated the region on `conn`; the flag is read before each row and id.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/atom_attestation.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn/database.h"

namespace keldorn::mem {

MemoryResult<void> verify_sealed_chunk(Database& db, sql::Connection& conn, const Region& region,
                                       std::span<const std::int64_t> chunk, CancelFlag flag,
                                       std::vector<AtomAttestation>& out);

}  // namespace keldorn::mem
