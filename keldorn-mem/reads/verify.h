// Verify: one integrity verdict per requested id. On an encrypted region each atom's
// sealed bytes are re-read, its key slot fetched from the atom key store, the key
// unwrapped and the blob authenticated against the atom id; opened plaintext is wiped
// at once and never returned. On a plaintext region it can only confirm that the row
// exists. Encrypted regions hold the session lock throughout; plaintext regions are
// pinned. The verdict proves byte integrity and binding to the atom, nothing more.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/atom_attestation.h"

namespace keldorn::mem {

// One entry per requested id, in request order (repeats repeated).
MemoryResult<std::vector<AtomAttestation>> verify_atoms(MemoryEngine& engine,
                                                        std::string_view region_name,
                                                        std::span<const std::int64_t> ids);

}  // namespace keldorn::mem
