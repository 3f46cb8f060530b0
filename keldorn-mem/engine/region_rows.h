// Region rows of memory_regions and the two steps every engine operation on a named
// region takes: lookup_region (the registry's handle, else why there is none) and,
// inside the operation's connection and under the engine's session lock,
// revalidate_region (the handle still describes the stored region: same row, same
// provenance, no re-embedding under way, an encrypted region's key not erased). Also
// the registry clean-up after RegionNotFound. Callers fold the region name first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/embedding_metric.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn/database_handle.h"

namespace keldorn::mem {

struct RegionRow {
  std::int64_t id = 0;
  std::uint16_t dim = 0;
  EmbeddingMetric metric = EmbeddingMetric::Cosine;
  std::string model_id;
  bool encrypted = false;
  std::optional<std::uint32_t> rsk_slot;
  std::optional<std::int64_t> rsk_gen;
};

// The name with its ASCII letters A-Z lower-cased: the form every lookup uses.
std::string fold_region_name(std::string_view name);

MemoryResult<bool> stored_encrypted_flag(const sql::Value& value);
// Decodes (id, embedding_dim, embedding_metric, model_id, encrypted, rsk_slot, rsk_gen).
MemoryResult<RegionRow> decode_region_row(std::span<const sql::Value> values);

// The row of `name` (compared unchanged), or none; no registry involved.
MemoryResult<std::optional<RegionRow>> find_region(sql::Connection& conn, std::string_view name);

// The handle of an opened region, else RegionNotAttached (a row exists) or RegionNotFound.
MemoryResult<Region> lookup_region(MemoryEngine& engine, std::string_view name);

// Checks the handle against the stored region; see the header comment.
MemoryResult<void> revalidate_region(MemoryEngine& engine, sql::Connection& conn,
                                     const Region& region, std::string_view name);

// The memory_regions columns revalidate_region reads, in the order check_region_row takes
// them; no other memory table has columns of these names, so a join may select them bare.
inline constexpr std::string_view kRegionCheckColumns =
    "name, encrypted, rsk_slot, rsk_gen, embedding_dim, embedding_metric, model_id, CAST(metadata "
    "AS TEXT)";
// revalidate_region's verdict on the region's row of kRegionCheckColumns, read by the caller
// in the snapshot it works in.
MemoryResult<void> check_region_row(MemoryEngine& engine, std::span<const sql::Value> row,
                                    const Region& region, std::string_view name);

// After a RegionNotFound, the entry under `name` that still carries `region_id` leaves the
// registry: parked in `session`'s retired list, or released at once.
void retire_region_on_not_found(MemoryEngine& engine, std::string_view name, std::int64_t region_id,
                                MemoryErrorKind kind, DatabaseHandle& session);
void evict_region_on_not_found(MemoryEngine& engine, std::string_view name, std::int64_t region_id,
                               MemoryErrorKind kind);
template <typename T>
MemoryResult<T> evict_region_on_result(MemoryEngine& engine, std::string_view name,
                                       std::int64_t region_id, MemoryResult<T> result) {
  if (!result) evict_region_on_not_found(engine, name, region_id, result.error().kind());
  return result;
}

}  // namespace keldorn::mem
