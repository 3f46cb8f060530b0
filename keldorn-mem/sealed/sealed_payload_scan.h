// The payload test of an encrypted region, which SQL cannot make since the payloads are
// sealed: the region's mutable atoms are read in id order, a page of 4096 rows and their
// wrapped keys at a time, and each atom whose key still holds is opened, tested against
// the predicate (JSON containment) and wiped. An atom whose key is gone is neither
// tested nor chosen; one that fails to open fails the scan. The flag is read at every
// page and row. Runs on the caller's connection under the engine's session lock.
#pragma once

#include <cstdint>
#include <vector>

#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/json/json_tree.h"
#include "keldorn/database.h"

namespace keldorn::mem {

// The ids of the atoms whose payload contains `predicate`, ascending.
MemoryResult<std::vector<std::int64_t>> select_sealed_matches(Database& database,
                                                              sql::Connection& conn,
                                                              const Region& region,
                                                              const sql::JsonTree& predicate,
                                                              CancelFlag flag);

}  // namespace keldorn::mem
