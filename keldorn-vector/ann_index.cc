/*
 * Builds an ANN index from rows and turns the answers of lorix searches into row ids and reported
 * distances. A build checks the rows, sorts them by row id, flattens them into one vector buffer
 * plus attribute columns, and keeps a table from internal point to row id, because lorix may
 * number the points differently from the sorted rows. The results of every search pass through
 * hits_of, which reads that table. Searches take a checked query and leave the index unchanged.
 */
#include "keldorn-vector/ann_index.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "lorix-ann/build_index.h"
#include "lorix-ann/distance.h"
#include "lorix-ann/filtered_search.h"

namespace keldorn::vector {

namespace {

std::unexpected<AnnBuildError> build_error(AnnBuildErrorKind kind, std::uint64_t expected,
                                           std::uint64_t got, std::uint64_t row_id) {
  return std::unexpected(AnnBuildError{kind, std::nullopt, expected, got, row_id});
}

std::unexpected<AnnBuildError> lorix_error(LorixError error) {
  AnnBuildError out;
  out.kind = AnnBuildErrorKind::Lorix;
  out.lorix = std::move(error);
  return std::unexpected(std::move(out));
}

// The candidates as row ids with the distances the metric reports (Euclidean, not squared).
std::vector<AnnHit> hits_of(const AnnIndex& index, std::span<const lorix_ann::Candidate> found) {
  std::vector<AnnHit> hits;
  hits.reserve(found.size());
  // Metric 0 distances come back squared, so a squared distance of 9 is reported as 3; the root
  // keeps the ascending order, so nothing is sorted again.
  const bool euclidean = index.metric == 0;
  for (const lorix_ann::Candidate& c : found) {
    hits.push_back({index.row_ids[c.id], euclidean ? std::sqrt(c.distance) : c.distance});
  }
  return hits;
}

}  // namespace

std::string AnnBuildError::display() const {
  switch (kind) {
    case AnnBuildErrorKind::Lorix:
      return fmt::format("LORIX rejected the index: {}", lorix ? lorix->display() : "");
    case AnnBuildErrorKind::EmptyInput:
      return "ANN build requires at least one row";
    case AnnBuildErrorKind::DimMismatch:
      return fmt::format("ANN build vector dim mismatch: expected {}, got {} for row_id {}",
                         expected, got, row_id);
    case AnnBuildErrorKind::ArityMismatch:
      return fmt::format("ANN build attribute arity mismatch: expected {}, got {} for row_id {}",
                         expected, got, row_id);
    case AnnBuildErrorKind::DuplicateRowId:
      return fmt::format("ANN build contains duplicate row_id {}", row_id);
  }
  return {};
}

lorix_ann::LorixConfig default_ann_config(std::uint8_t metric) {
  return lorix_ann::default_config(static_cast<lorix_ann::LorixMetric>(metric));
}

std::expected<AnnIndex, AnnBuildError> build_ann_index(std::vector<AnnRow> rows,
                                                       std::uint64_t attr_count,
                                                       std::uint8_t metric, std::uint16_t dim) {
  if (rows.empty()) return build_error(AnnBuildErrorKind::EmptyInput, 0, 0, 0);
  // These checks run before the copies, which rely on them: a vector longer than dim would spill
  // into the next row's place in the buffer, and attrs shorter than attr_count would be read past
  // their end.
  for (const AnnRow& row : rows) {
    if (row.vector.size() != dim) {
      return build_error(AnnBuildErrorKind::DimMismatch, dim, row.vector.size(), row.row_id);
    }
    if (row.attrs.size() != attr_count) {
      return build_error(AnnBuildErrorKind::ArityMismatch, attr_count, row.attrs.size(),
                         row.row_id);
    }
  }
  if (rows.size() > 1) {
    // Sorting puts equal row ids side by side, so comparing neighbours is enough to find a
    // duplicate, and leaves the largest id in the last row for max_row_id.
    std::sort(rows.begin(), rows.end(),
              [](const AnnRow& a, const AnnRow& b) { return a.row_id < b.row_id; });
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (rows[i].row_id == rows[i - 1].row_id) {
        return build_error(AnnBuildErrorKind::DuplicateRowId, 0, 0, rows[i].row_id);
      }
    }
  }
  const std::uint64_t n = rows.size();
  const std::uint64_t max_row_id = rows.back().row_id;
  lorix_ann::VectorData buffer(n * dim);
  std::vector<std::uint64_t> sorted_ids(n);
  const std::uint64_t columns = attr_count == 0 ? 1 : attr_count;
  std::vector<lorix_ann::AttributeColumn> attributes(columns, lorix_ann::AttributeColumn(n, 0));
  for (std::uint64_t i = 0; i < n; ++i) {
    AnnRow& row = rows[i];
    std::copy(row.vector.begin(), row.vector.end(), buffer.begin() + i * dim);
    // Swapping with a temporary frees the row's storage at the end of the statement, so the input
    // shrinks while the rows are copied; clear() would keep the memory.
    lorix_ann::VectorData().swap(row.vector);
    sorted_ids[i] = row.row_id;
    for (std::uint64_t a = 0; a < attr_count; ++a) attributes[a][i] = row.attrs[a];
  }
  rows.clear();
  auto store = lorix_ann::point_store_from_parts(std::move(buffer), dim, std::move(attributes));
  if (!store) return lorix_error(std::move(store.error()));
  auto built = lorix_ann::build_index(std::move(*store), default_ann_config(metric));
  if (!built) return lorix_error(std::move(built.error()));
  AnnIndex out;
  out.row_ids.resize(n);
  // original_ids names the sorted row each point came from: with sorted ids 5, 9, 12 and
  // original_ids 2, 0, 1 the points 0, 1, 2 get row ids 12, 5, 9. This must happen before the
  // index is moved out of built.
  for (std::uint64_t p = 0; p < n; ++p) out.row_ids[p] = sorted_ids[built->original_ids[p]];
  out.rows_follow_points = rows_follow_points(out.row_ids);
  out.index = std::move(*built);
  out.max_row_id = max_row_id;
  out.dim = dim;
  out.metric = metric;
  return out;
}

std::expected<std::vector<AnnHit>, LorixError> search_ann_index(
    const AnnIndex& index, std::span<const float> query, std::uint64_t k,
    const std::vector<FilterClause>& filter) {
  auto checked = lorix_ann::check_query(index.index, query, filter);
  if (!checked) return std::unexpected(std::move(checked.error()));
  // Asked for every point, or for so many that the walk would measure more than the
  // exact scan of the matching points, the scan answers: exactly, and for less.
  if (k >= index.point_count() || lorix_ann::exact_scan_is_cheaper(index.index, *checked, k)) {
    return hits_of(index, lorix_ann::exact_filtered_search(index.index, *checked, k));
  }
  auto found = lorix_ann::filtered_search(index.index, *checked, k);
  if (!found) return std::unexpected(std::move(found.error()));
  return hits_of(index, *found);
}

std::vector<AnnHit> exact_ann_hits(const AnnIndex& index, const lorix_ann::CheckedQuery& query) {
  return hits_of(index, lorix_ann::exact_filtered_scan(index.index, query));
}

namespace {

// Row ids are kept unsigned but ordered here as signed keys, so 2^64 - 1 counts as -1 and comes
// before 0. The build sorts them unsigned, so the two orders part once an id has its top bit set.
bool signed_before(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::int64_t>(a) < static_cast<std::int64_t>(b);
}

}  // namespace

bool rows_follow_points(std::span<const std::uint64_t> row_ids) {
  return std::is_sorted(row_ids.begin(), row_ids.end(), signed_before);
}

std::vector<AnnHit> first_exact_ann_hits(const AnnIndex& index,
                                         const lorix_ann::CheckedQuery& query, std::uint64_t m) {
  // Cosine distances reach the hits as they are and are never -0 or NaN, so where the
  // points follow their row ids the exact search's first m, by distance and then point,
  // are these; a query that meets few points finds them without a list of every point.
  if (index.metric == static_cast<std::uint8_t>(lorix_ann::LorixMetric::Cosine) &&
      index.rows_follow_points) {
    return hits_of(index, lorix_ann::exact_filtered_first(index.index, query, m));
  }
  std::vector<AnnHit> hits = exact_ann_hits(index, query);
  auto before = [](const AnnHit& a, const AnnHit& b) {
    // Distances are compared by key, since a plain float comparison is no strict order once a NaN
    // is among them, and sort and nth_element require one.
    const auto ka = lorix_ann::distance_key(a.distance);
    const auto kb = lorix_ann::distance_key(b.distance);
    return ka != kb ? ka < kb : signed_before(a.row_id, b.row_id);
  };
  // m may exceed the number of hits, so it is capped: with m 10 and 4 hits all 4 are sorted. With
  // m 3 and 1000 hits nth_element first moves the 3 nearest to the front and only those are
  // sorted.
  const auto count = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(m, hits.size()));
  if (count < static_cast<std::ptrdiff_t>(hits.size())) {
    std::nth_element(hits.begin(), hits.begin() + count, hits.end(), before);
    hits.resize(static_cast<std::size_t>(count));
  }
  std::sort(hits.begin(), hits.end(), before);
  return hits;
}

}  // namespace keldorn::vector
