// The per-kind digest of a region's live atoms: count, oldest and newest creation time,
// mean importance and confidence, paged by kind in byte order with a cursor. It reads
// only plain columns in id-ordered pages of 4096 rows (never sealed content), keeping at
// most limit + 1 kinds in memory; on an encrypted region each page's key bindings are
// checked in one batch and atoms whose key is gone do not count. summarize_region runs
// on the caller's connection inside the caller's hold on the region;
// summarize_region_by_name is the engine operation that takes that hold itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn/database.h"

namespace keldorn::mem {

struct SummaryRequest {
  std::int64_t region_id = 0;
  std::string atoms_table;
  bool encrypted = false;
  // Only atoms created strictly after it count.
  std::int64_t since_micros = 0;
  // Only kinds sorting strictly after it count.
  std::optional<std::string> after_kind = std::nullopt;
  std::uint64_t limit = 256;
  std::int64_t now = 0;
  CancelFlag flag = nullptr;
};

struct KindSummary {
  std::string kind;
  std::uint64_t count = 0;
  std::int64_t oldest_created_at = 0;
  std::int64_t newest_created_at = 0;
  float mean_importance = 0.0f;
  float mean_confidence = 0.0f;
};

struct RegionSummary {
  std::vector<KindSummary> kinds;
  std::optional<std::string> next_after_kind;
  std::uint64_t scanned = 0;
};

MemoryResult<RegionSummary> summarize_region(Database& database, sql::Connection& conn,
                                             const SummaryRequest& request);

// The digest of the attached region `folded` (a folded name), the request's region
// fields filled from its handle. The scan runs on a connection of its own after the
// region is revalidated: an encrypted region under the session lock to the end (no key
// can be erased while slots are checked), a plaintext one under an in-use pin with the
// lock released. A failure that finds the region gone takes its registry entry.
MemoryResult<RegionSummary> summarize_region_by_name(MemoryEngine& engine, std::string_view folded,
                                                     SummaryRequest request);

}  // namespace keldorn::mem
