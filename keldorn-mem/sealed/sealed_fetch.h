// The fetch of an encrypted region. Its payloads are sealed, so the payload filter stays
// out of the SQL: rows are read in id-ordered batches of at most kReadChunk behind a
// moving id cursor (down from the top for a newest window), the key records of a batch
// read in one call, each atom opened with its own key and tested against the filter in
// memory, until the page is full or the table holds no further match. A row whose key
// binding no longer holds is passed over; the cursor moves past it all the same. Without
// a payload filter and outside a newest window a batch asks only for the atoms still
// missing. The caller holds the session lock to the end, so no key can be erased between
// the read of a key record and the opening of its atom, and has revalidated the region on
// `conn`; the flag is read before every row and between batches. The result runs in
// ascending id order.
#pragma once

#include <cstdint>
#include <vector>

#include "keldorn-mem/engine/fetch_request.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/protected_hit.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn/database.h"

namespace keldorn::mem {

MemoryResult<std::vector<ProtectedHit>> fetch_sealed(Database& db, sql::Connection& conn,
                                                     const Region& region,
                                                     const FetchRequest& request, std::int64_t now,
                                                     CancelFlag flag);

}  // namespace keldorn::mem
