/*
 * Maps a verdict to its printed word through a switch without a default; a value outside the
 * enumerators falls past it and reads as "missing", never "authentic".
 */
#include "keldorn-mem/records/atom_attestation.h"

namespace keldorn::mem {

std::string_view integrity_verdict_word(IntegrityVerdict verdict) {
  switch (verdict) {
    case IntegrityVerdict::Authentic:
      return "authentic";
    case IntegrityVerdict::Tampered:
      return "tampered";
    case IntegrityVerdict::KeyErased:
      return "key_erased";
    case IntegrityVerdict::Missing:
      return "missing";
    case IntegrityVerdict::PlaintextUnattested:
      return "plaintext_unattested";
  }
  return "missing";
}

}  // namespace keldorn::mem
