#include "keldorn-mem/engine/atoms_table_identity.h"

namespace keldorn::mem {

// The identity belongs to recall's sealed stage, which resolves the table through the
// storage layer; without it, a cached state can only be dropped, never restamped.
MemoryResult<AtomsTableIdentity> require_atoms_table(Database&, std::string_view) {
  return std::unexpected(not_available_yet("require_atoms_table", "memory recall"));
}

}  // namespace keldorn::mem
