/*
 * Turns decoded segment parts plus a vector array into an AnnIndex that can be searched.
 * rehydrate_index checks the caller's counts and scales cosine rows, then passes both inputs on to
 * assemble_segment_index, where lorix does the structural checks and the result is moved field by
 * field into the index. row_position_map tells a caller which slot each row's vector belongs in
 * before that call. check_attribute_codes stands apart and only reads columns.
 */
#include "keldorn-vector/segment_rehydrate.h"

#include <algorithm>

#include "lorix-ann/point_store.h"

namespace keldorn::vector {

namespace {

// A column of 40000 codes is scanned as 16384, 16384 and 7232, with a poll before each block.
constexpr std::size_t kCodeBlock = 16384;

}  // namespace

std::expected<AnnIndex, LorixError> assemble_segment_index(SegmentParts parts,
                                                           lorix_ann::VectorData vectors) {
  auto rebuilt = lorix_ann::index_from_parts(std::move(parts), std::move(vectors));
  if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
  AnnIndex out;
  out.index = std::move(rebuilt->index);
  out.row_ids = std::move(rebuilt->external_row_ids);
  // Must follow the move above: it reads out.row_ids, and the rebuilt list has already been
  // emptied into it.
  out.rows_follow_points = rows_follow_points(out.row_ids);
  out.max_row_id = rebuilt->bookkeeping;
  out.dim = rebuilt->dim;
  out.metric = rebuilt->metric;
  return out;
}

std::expected<AnnIndex, SegmentError> rehydrate_index(SegmentParts parts,
                                                      lorix_ann::VectorData vectors,
                                                      std::uint64_t filled) {
  const std::uint64_t n = parts.point_count;
  // The count is compared before the length, so a caller that missed some rows is told how many,
  // even when its array is wrong as well.
  if (filled != n) {
    return std::unexpected(SegmentError::numbers(SegmentErrorKind::RehydrationCount, filled, n));
  }
  const std::uint64_t expected = n * parts.dim;
  if (vectors.size() != expected) {
    return std::unexpected(
        SegmentError::numbers(SegmentErrorKind::VectorLength, vectors.size(), expected));
  }
  if (parts.metric == static_cast<std::uint8_t>(lorix_ann::LorixMetric::Cosine)) {
    // With dimension 0 the expected length is 0 and an empty array passes the check above, so a
    // zero row width has to be refused here before normalize_rows gets it.
    if (parts.dim == 0) {
      return std::unexpected(SegmentError::of_lorix(
          LorixError::invalid_input("vector dimension must be greater than zero")));
    }
    if (auto ok = lorix_ann::normalize_rows(vectors, parts.dim); !ok) {
      return std::unexpected(SegmentError::of_lorix(std::move(ok.error())));
    }
  }
  // Both inputs are given away here; nothing below may read parts or vectors.
  auto index = assemble_segment_index(std::move(parts), std::move(vectors));
  if (!index) return std::unexpected(SegmentError::of_lorix(std::move(index.error())));
  return std::move(*index);
}

std::unordered_map<std::uint64_t, std::uint32_t> row_position_map(
    std::span<const std::uint64_t> row_ids) {
  std::unordered_map<std::uint64_t, std::uint32_t> positions;
  positions.reserve(row_ids.size());
  for (std::size_t i = 0; i < row_ids.size(); ++i) {
    positions[row_ids[i]] = static_cast<std::uint32_t>(i);
  }
  return positions;
}

SegmentResult<bool> check_attribute_codes(std::span<const lorix_ann::AttributeColumn> columns,
                                          std::span<const std::uint64_t> bounds,
                                          std::uint64_t expected_columns,
                                          const CancelCheck& cancel) {
  if (cancel.cancelled()) return std::unexpected(SegmentReadError::cancelled());
  // Each true or false answer goes through here, so a flag set during the scan wins over the
  // verdict.
  const auto verdict = [&](bool ok) -> SegmentResult<bool> {
    if (cancel.cancelled()) return std::unexpected(SegmentReadError::cancelled());
    return ok;
  };
  const bool placeholder = expected_columns == 0;
  if (columns.size() != (placeholder ? 1 : expected_columns)) return verdict(false);
  for (std::size_t j = 0; j < columns.size(); ++j) {
    // The placeholder's bound of 1 admits code 0 alone. A column without an entry in bounds gets
    // 0, which no code is below, so it fails unless it is empty.
    const std::uint64_t bound = placeholder ? 1 : (j < bounds.size() ? bounds[j] : 0);
    const auto& column = columns[j];
    for (std::size_t start = 0; start < column.size(); start += kCodeBlock) {
      if (cancel.cancelled()) return std::unexpected(SegmentReadError::cancelled());
      const std::size_t end = std::min(column.size(), start + kCodeBlock);
      for (std::size_t i = start; i < end; ++i) {
        if (column[i] >= bound) return verdict(false);
      }
    }
  }
  return verdict(true);
}

}  // namespace keldorn::vector
