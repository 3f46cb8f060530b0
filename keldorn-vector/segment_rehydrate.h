// Turning decoded segment parts into an index, and the two checks callers make around
// it. rehydrate_index takes vectors the caller filled from its own rows (scaled to unit
// length here for cosine); assemble_segment_index takes the body's own vectors as they
// are. Both run the lorix assembly checks and carry the default configuration.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <unordered_map>
#include <vector>

#include "keldorn-vector/ann_index.h"
#include "keldorn-vector/cancel_check.h"
#include "keldorn-vector/segment_body_reader.h"

namespace keldorn::vector {

std::expected<AnnIndex, LorixError> assemble_segment_index(SegmentParts parts,
                                                           lorix_ann::VectorData vectors);

// `filled` is the number of vector slots the caller filled.
std::expected<AnnIndex, SegmentError> rehydrate_index(SegmentParts parts,
                                                      lorix_ann::VectorData vectors,
                                                      std::uint64_t filled);

// Row id to its position; a later duplicate overwrites an earlier one.
std::unordered_map<std::uint64_t, std::uint32_t> row_position_map(
    std::span<const std::uint64_t> row_ids);

// Whether there are `expected_columns` columns whose codes lie below their bounds; with
// 0 expected, exactly one column of zeros (the placeholder attribute of an unfiltered
// index). Polls every 16384 codes.
SegmentResult<bool> check_attribute_codes(std::span<const lorix_ann::AttributeColumn> columns,
                                          std::span<const std::uint64_t> bounds,
                                          std::uint64_t expected_columns,
                                          const CancelCheck& cancel);

}  // namespace keldorn::vector
