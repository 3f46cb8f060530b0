// The integrity verdict on one requested atom, as verify gives it on either kind of
// region, and the word the tools print for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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

}  // namespace keldorn::mem
