// Verify: one integrity verdict per requested id. On an encrypted region each atom's
// sealed bytes are re-read, its key slot fetched from the atom key store, the key
// unwrapped and the blob authenticated against the atom id; opened plaintext is wiped
// at once and never returned. On a plaintext region it can only confirm that the row
// exists. Encrypted regions hold the session lock throughout; plaintext regions are
// pinned. The verdict proves byte integrity and binding to the atom, nothing more.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"

namespace keldorn::mem {

enum class IntegrityVerdict : std::uint8_t {
  Authentic = 0,
  Tampered = 1,
  KeyErased = 2,
  Missing = 3,
  PlaintextUnattested = 4,
};

// "authentic", "tampered", "key_erased", "missing", "plaintext_unattested".
std::string_view integrity_verdict_word(IntegrityVerdict verdict);

struct AtomAttestation {
  std::int64_t atom_id = 0;
  IntegrityVerdict verdict = IntegrityVerdict::Missing;
  // True when the key was unwrapped, so the verdict came from the authentication bound
  // to the atom id.
  bool aad_bound = false;
  std::optional<std::uint32_t> key_slot = std::nullopt;
  std::optional<std::int64_t> key_gen = std::nullopt;
  friend bool operator==(const AtomAttestation&, const AtomAttestation&) = default;
};

// One entry per requested id, in request order (repeats repeated).
MemoryResult<std::vector<AtomAttestation>> verify_atoms(MemoryEngine& engine,
                                                        std::string_view region_name,
                                                        std::span<const std::int64_t> ids);

}  // namespace keldorn::mem
