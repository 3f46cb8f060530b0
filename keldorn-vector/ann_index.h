// The database's ANN index object: a lorix index plus the external row id of every
// internal point, the largest row id it covers, its dimension and metric code (0 L2,
// 1 inner product, 2 cosine). It is built from rows or assembled from a segment and
// never changes afterwards, so any number of threads may search one index at once.
// Row vectors handed to a build are wiped as soon as they are copied, and on failure;
// releasing the index wipes its vector data and codes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lorix-ann/lorix_error.h"
#include "lorix-ann/lorix_index.h"
#include "lorix-ann/partition_tree.h"

namespace keldorn::lorix_ann {
class CheckedQuery;
}

namespace keldorn::vector {

using lorix_ann::FilterClause;
using lorix_ann::LorixError;
using lorix_ann::LorixIndex;

struct AnnIndex {
  LorixIndex index;
  std::vector<std::uint64_t> row_ids;  // entry p: the row id of internal point p
  std::uint64_t max_row_id = 0;
  std::uint16_t dim = 0;
  std::uint8_t metric = 0;
  // The row ids ascend, as signed keys, with the internal points; false when unknown.
  bool rows_follow_points = false;

  std::uint64_t point_count() const { return row_ids.size(); }
};

// Whether the row ids, one per internal point, ascend as signed keys.
bool rows_follow_points(std::span<const std::uint64_t> row_ids);

struct AnnRow {
  lorix_ann::VectorData vector;
  std::uint64_t row_id = 0;
  std::vector<std::uint32_t> attrs;  // one code per filter attribute
};

struct AnnHit {
  std::uint64_t row_id = 0;
  float distance = 0.0f;  // L2: Euclidean; inner: negated dot; cosine: 1 - similarity
};

enum class AnnBuildErrorKind : std::uint8_t {
  Lorix,
  EmptyInput,
  DimMismatch,
  ArityMismatch,
  DuplicateRowId,
};

struct AnnBuildError {
  AnnBuildErrorKind kind = AnnBuildErrorKind::EmptyInput;
  std::optional<LorixError> lorix;  // Lorix only
  std::uint64_t expected = 0;       // DimMismatch, ArityMismatch
  std::uint64_t got = 0;            // DimMismatch, ArityMismatch
  std::uint64_t row_id = 0;         // DimMismatch, ArityMismatch, DuplicateRowId

  std::string display() const;
};

// The one configuration every index of a metric is built and reassembled with.
lorix_ann::LorixConfig default_ann_config(std::uint8_t metric);

// Rows in any order; the points are laid out by ascending row id. With attr_count 0 the
// index gets one attribute whose only code is 0. Cosine rows need not be unit length:
// the lorix build scales them.
std::expected<AnnIndex, AnnBuildError> build_ann_index(std::vector<AnnRow> rows,
                                                       std::uint64_t attr_count,
                                                       std::uint8_t metric, std::uint16_t dim);

// The min(m, k) nearest matching points, ascending by distance (IEEE total order), then
// by internal point number; m is the number of points satisfying every clause. The
// exact scan answers where k covers the index or where it costs less than the graph
// walk (lorix's exact_scan_is_cheaper), the lorix search elsewhere.
std::expected<std::vector<AnnHit>, LorixError> search_ann_index(
    const AnnIndex& index, std::span<const float> query, std::uint64_t k,
    const std::vector<FilterClause>& filter);

// Every point matching a query already checked against the index, with its exact
// distance, unsorted: for a caller that needs the first points of its own order (ties
// by row id) and so cannot stop at a distance.
std::vector<AnnHit> exact_ann_hits(const AnnIndex& index, const lorix_ann::CheckedQuery& query);

// The first m of those hits in their caller's order, distance (IEEE total order) and then
// row id as a signed key, in that order: what sorting exact_ann_hits would give first,
// for a caller that reads the hits in order and asks for more when it runs out.
std::vector<AnnHit> first_exact_ann_hits(const AnnIndex& index,
                                         const lorix_ann::CheckedQuery& query, std::uint64_t m);

}  // namespace keldorn::vector
