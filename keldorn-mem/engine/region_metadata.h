// The metadata column of memory_regions and its re-embed mark: the record, the rules
// that make a mark valid, and its read. No operation of the engine writes the column;
// a present mark makes a region unusable until the re-embedding that wrote it is
// resumed. Reads run on the caller's connection; pure otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keldorn-mem/records/embedding_metric.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {

enum class ReembedPhase : std::uint8_t { Vectors, Repair };

struct RegionMetadata {
  std::string reembed_to_model;
  std::uint16_t reembed_to_dim = 0;
  EmbeddingMetric reembed_to_metric = EmbeddingMetric::Cosine;
  std::int64_t reembed_done_through = 0;
  ReembedPhase reembed_phase = ReembedPhase::Vectors;
};

// Validates one region's stored metadata text; absent text or an object without any of
// the five mark keys carries no mark.
MemoryResult<std::optional<RegionMetadata>> parse_region_metadata(
    std::int64_t region_id, std::optional<std::string_view> text);

// Reads and validates the region's metadata; a missing row or a non-text value is no mark.
MemoryResult<std::optional<RegionMetadata>> read_region_metadata(sql::Connection& conn,
                                                                 std::int64_t region_id);

}  // namespace keldorn::mem
