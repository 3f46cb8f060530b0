// Evict: a class of atoms of one region forgotten at once, chosen by a policy (stale,
// least recently used, expired, low importance, the whole region, or a payload
// predicate). Immutable atoms are never chosen, except by purge_region. The chosen atoms
// go as forget_atoms removes them: segment, keys, then rows on an encrypted region; one
// transaction on a plaintext one. The engine's session and write locks are held from
// the revalidation to the end; the access records are copied once, briefly, under
// their own mutex.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mem {

struct StalePolicy {
  std::int64_t older_than_micros = 0;
};
struct LruPolicy {
  float keep_fraction = 1.0f;
};
struct ExpiredPolicy {};
struct LowImportancePolicy {
  float importance_threshold = 0.0f;
  float confidence_threshold = 0.0f;
};
struct PurgeRegionPolicy {};
struct PredicateMatchPolicy {
  sql::JsonTree predicate;
};

using EvictPolicy = std::variant<StalePolicy, LruPolicy, ExpiredPolicy, LowImportancePolicy,
                                 PurgeRegionPolicy, PredicateMatchPolicy>;

// The engine's own check of a policy's numbers, before anything else is done.
MemoryResult<void> check_evict_policy(const EvictPolicy& policy);

// How many of `count` candidates an LRU eviction removes: floor(count x (1 - keep)),
// computed in single precision and saturated into i64.
std::int64_t lru_evict_count(std::int64_t count, float keep_fraction);

// The number of atoms the policy selected (rows that vanished meanwhile included).
MemoryResult<std::uint64_t> evict(MemoryEngine& engine, std::string_view region_name,
                                  const EvictPolicy& policy, CancelFlag flag);

}  // namespace keldorn::mem
