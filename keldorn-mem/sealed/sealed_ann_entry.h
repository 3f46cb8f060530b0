// The content of an encrypted region's sealed ANN cache: an in-memory lorix index of
// the region's live atoms, their kind dictionary (kind text to attribute code, in order
// of first appearance by ascending id), the opened rows of the indexed atoms, the
// zero-vector ids of a cosine region, and the write generation and atoms-table stamp it
// is valid for (the base state's stamps). Built from opened rows under the cache's write lock, read
// under its read lock; its opened content is wiped when it goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "keldorn-mem/engine/supersede_edges.h"
#include "keldorn-mem/records/embedding_metric.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-mem/sealed/sealed_atom_row.h"
#include "keldorn-sql/json/json_tree.h"
#include "keldorn-vector/ann_index.h"
#include "keldorn-vector/config_fingerprint.h"

namespace keldorn::mem {

// The opened row of an indexed atom.
struct CachedSealedRow {
  CachedSealedRow() = default;
  ~CachedSealedRow();
  CachedSealedRow(CachedSealedRow&&) noexcept = default;
  CachedSealedRow& operator=(CachedSealedRow&&) noexcept = default;
  CachedSealedRow(const CachedSealedRow&) = delete;
  CachedSealedRow& operator=(const CachedSealedRow&) = delete;

  std::optional<std::int64_t> expires_at;
  std::string kind;
  std::string text;
  sql::JsonTree payload;
  std::uint64_t charged_size = 0;  // the payload's JSON estimate plus kind and text bytes
  std::int64_t created_at = 0;
  float importance = 0.0f;
  float confidence = 0.0f;
  bool immutable = false;
  AtomKeyRef key;  // the row's binding to its atom key
  // No embedding: the index holds the atom's vector, and a hit's distance is the index's.
};

// The sum of the squares of the components, in double, in element order.
double sum_of_squares(std::span<const float> values);

// What recall charges for a cached row: the payload's JSON estimate plus the kind and
// text bytes, saturating.
std::uint64_t sealed_row_charge(const SealedAtomRow& row);
// The cached form of an opened row, taking over its content but its embedding.
CachedSealedRow cached_sealed_row(SealedAtomRow&& row, std::uint64_t charged_size);

inline constexpr std::uint64_t kSealedGrowthLimit = 2048;

class SealedAnnEntry final : public SealedCacheState {
 public:
  SealedAnnEntry();

  // Unique to this entry among every entry the process made, so a caller that let go of
  // the cache's lock can tell whether the entry it ranked with is still the one cached
  // (an address could be reused by a later entry).
  const std::uint64_t serial;
  vector::AnnIndex index;
  std::unordered_map<std::string, std::uint32_t> kinds;
  std::unordered_map<std::int64_t, CachedSealedRow> rows;
  std::unordered_set<std::int64_t> zero_vector_ids;
  // Whether the index came from the region's stored sealed segment rather than a build.
  bool loaded_from_segment = false;
  // The content fingerprint of the rows a rebuild read, when its scan gave one.
  std::optional<vector::Fingerprint> content;
  // The supersedes edges into the indexed atoms and into ids above the index's (the
  // atoms newer than it), as the last recall to read memory_edges found them; replaced
  // whole under the cache's read lock, so it is swapped atomically.
  mutable std::atomic<std::shared_ptr<const SupersedeEdges>> supersede_edges;

  // The same write generation (write_stamp) and atoms table (table) as now, and at most
  // 2048 and at most a quarter of the index's atoms written since it was built.
  bool valid_for(std::uint64_t write_generation, const AtomsTableIdentity& now_table,
                 std::int64_t high_water) const;
};

// The index's lorix metric code for the region's metric (cosine 2, L2 0, inner 1).
std::uint8_t lorix_metric(EmbeddingMetric metric);

// The entry over `rows` (ascending ids, each a live atom), or none when there are none.
// `charged_size` gives each row's charge.
MemoryResult<std::optional<std::unique_ptr<SealedAnnEntry>>> build_sealed_ann_entry(
    std::vector<SealedAtomRow> rows, EmbeddingMetric metric, std::uint16_t dim,
    std::uint64_t (*charged_size)(const SealedAtomRow&), CancelFlag flag);

}  // namespace keldorn::mem
