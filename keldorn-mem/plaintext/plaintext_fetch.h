// The fetch of a plaintext region: every filter, the payload containment among them,
// becomes an SQL clause, and one query of at most `limit` rows in id order (descending
// for a newest window) returns the page, each row decoded and charged to the engine read
// budget. The caller holds the region pinned and has revalidated it on `conn`; the flag
// is read before every row. The result runs in ascending id order.
#pragma once

#include <cstdint>
#include <vector>

#include "keldorn-mem/engine/fetch_request.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/protected_hit.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {

MemoryResult<std::vector<ProtectedHit>> fetch_plaintext(sql::Connection& conn, const Region& region,
                                                        const FetchRequest& request,
                                                        std::int64_t now, CancelFlag flag);

}  // namespace keldorn::mem
