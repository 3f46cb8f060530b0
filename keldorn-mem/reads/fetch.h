// Fetch: the live atoms of one region in id order, filtered by kind, payload
// containment and a creation-time range, paged forward by an exclusive id cursor or
// taken as a newest window (still returned ascending). A plaintext region answers in one
// query; an encrypted region is read in id-ordered batches of at most 4096 rows whose
// atoms are opened with their own keys, the payload filter tested in memory, until the
// page is full. The plaintext path pins the region and releases the session lock; the
// encrypted path keeps the session lock to its end, so no key can be erased between the
// read of a key record and the opening of its atom. Every hit is charged to the engine
// budget; anything rejected or left over is wiped at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/protected_hit.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mem {

struct FetchRequest {
  std::optional<std::string> kind = std::nullopt;
  std::optional<sql::JsonTree> payload_filter = std::nullopt;
  std::optional<std::int64_t> after_id = std::nullopt;
  // Inclusive lower and exclusive upper bound on created_at, microseconds since 1970.
  std::optional<std::int64_t> created_from = std::nullopt;
  std::optional<std::int64_t> created_before = std::nullopt;
  std::uint64_t limit = 0;
  bool newest = false;
};

MemoryResult<std::vector<ProtectedHit>> fetch_atoms(MemoryEngine& engine,
                                                    std::string_view region_name,
                                                    const FetchRequest& request);

inline constexpr std::size_t kReadChunk = 4096;

}  // namespace keldorn::mem
