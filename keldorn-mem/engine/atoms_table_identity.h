// Which stored table an atoms table name resolves to now: the identity recall's cached
// sealed state is stamped with, read in a fresh snapshot. Any engine operation may call
// it; it takes no engine lock.
#pragma once

#include <string_view>

#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn/database.h"

namespace keldorn::mem {

MemoryResult<AtomsTableIdentity> require_atoms_table(Database& db, std::string_view atoms_table);

}  // namespace keldorn::mem
