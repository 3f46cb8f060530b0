/*
 * Builds and checks the point store and derives norms, centroids and medoids from it.
 * point_store_from_parts is the checked way in: it fixes the point count and verifies values and
 * column lengths before moving the data into a store. normalize_rows works on raw values, and
 * build_cosine_norms later verifies that a Cosine store's rows really are zero or unit length.
 * Per-value and per-row passes go through the block helpers, while centroids and medoids are
 * computed on the calling thread.
 */
#include "lorix-ann/point_store.h"

#include <fmt/format.h>

#include <cmath>
#include <numeric>

#include "lorix-ann/distance.h"
#include "lorix-ann/internal_error.h"
#include "lorix-ann/number_text.h"
#include "lorix-ann/point_blocks.h"

namespace keldorn::lorix_ann {

namespace {

constexpr double kMaxF32 = 3.4028234663852886e38;

}  // namespace

// Two values within the bound b differ by at most 2b, so a squared distance is at most dim * 4 * b
// * b, which is half the largest finite f32. For dim 384 the bound is about 3.328e17. The
// dimension must not be zero, as it is a divisor here.
double value_bound(std::uint64_t dim) {
  return std::sqrt(kMaxF32 / (static_cast<double>(dim) * 8.0));
}

LorixStatus check_finite_values(std::span<const float> values, std::uint64_t dim,
                                std::string_view label) {
  if (dim == 0) {
    return std::unexpected(
        LorixError::invalid_input(fmt::format("{} dimension must be greater than zero", label)));
  }
  const double bound = value_bound(dim);
  // The index counts single values rather than points, hence the larger block of 2048 * 64 =
  // 131072 values. The lowest bad index is reported, so the message does not depend on thread
  // timing.
  const auto bad = first_failing_point(values.size(), kPointBlock * 64, [&](std::uint64_t i) {
    const float v = values[i];
    return !std::isfinite(v) || std::fabs(static_cast<double>(v)) > bound;
  });
  if (bad) {
    return std::unexpected(LorixError::invalid_input(fmt::format(
        "{} value at flat index {} must be finite with absolute magnitude at most {} for "
        "dimension {}, got {}",
        label, *bad, exponent_number(bound), dim, plain_number(values[*bad]))));
  }
  return {};
}

// Empty vector data is accepted and gives a store of zero points, whose columns must then be empty
// too.
LorixResult<PointStore> point_store_from_parts(VectorData vectors, std::uint64_t dim,
                                               std::vector<AttributeColumn> columns) {
  if (dim == 0) {
    return std::unexpected(LorixError::invalid_input("vector dimension must be greater than zero"));
  }
  // The zero check above has to precede this remainder and the division below.
  if (vectors.size() % dim != 0) {
    return std::unexpected(LorixError::invalid_input(fmt::format(
        "vector data length {} must be divisible by dimension {}", vectors.size(), dim)));
  }
  const std::uint64_t n = vectors.size() / dim;
  // Point ids are u32, so at most 4294967295 points are accepted.
  if (n >= (std::uint64_t{1} << 32)) {
    return std::unexpected(LorixError::overflow("point count exceeds the u32 identifier space"));
  }
  if (auto ok = check_finite_values(vectors, dim, "vector"); !ok) {
    return std::unexpected(ok.error());
  }
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].size() != n) {
      return std::unexpected(LorixError::invalid_input(fmt::format(
          "attribute column {} length {} must equal point count {}", c, columns[c].size(), n)));
    }
  }
  PointStore store;
  store.vectors = std::move(vectors);
  store.columns = std::move(columns);
  store.dim = dim;
  store.n = n;
  return store;
}

// Works in double, where the square of even the smallest nonzero float stays above zero, so only
// an all-zero row skips the division. A row (3, 4) has s = 25 and norm 5 and becomes (0.6, 0.8).
LorixStatus normalize_rows(std::span<float> values, std::uint64_t dim) {
  if (dim == 0) {
    return std::unexpected(internal_error("normalization dimension must be greater than zero"));
  }
  if (values.size() % dim != 0) {
    return std::unexpected(
        internal_error("normalized data length must be divisible by the dimension"));
  }
  // Blocks are counted in rows, so no row is split between two tasks and each task writes only its
  // own rows.
  for_point_blocks(values.size() / dim, kPointBlock, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::size_t start = begin * dim; start < end * dim; start += dim) {
      double s = 0.0;
      for (std::size_t j = 0; j < dim; ++j) {
        const double v = values[start + j];
        s += v * v;
      }
      if (s > 0.0) {
        const double norm = std::sqrt(s);
        for (std::size_t j = 0; j < dim; ++j) {
          values[start + j] = static_cast<float>(static_cast<double>(values[start + j]) / norm);
        }
      }
    }
  });
  return {};
}

LorixResult<WipedVector<double>> build_cosine_norms(const PointStore& store, LorixMetric metric) {
  WipedVector<double> norms;
  if (metric != LorixMetric::Cosine) return norms;
  try {
    // Reserving first turns a failed allocation into an error result; the resize below then fits
    // in the memory already obtained.
    norms.reserve(store.n);
  } catch (const std::length_error&) {
    return std::unexpected(LorixError::overflow(
        fmt::format("cannot allocate exact cosine norm cache for {} points: {}", store.n,
                    kCapacityOverflowReason)));
  } catch (const std::bad_alloc&) {
    return std::unexpected(LorixError::overflow(
        fmt::format("cannot allocate exact cosine norm cache for {} points: {}", store.n,
                    kAllocatorFailedReason)));
  }
  norms.resize(store.n);
  // The predicate also fills the cache as a side effect, each call writing only its own entry.
  // Blocks behind a known failure may be skipped and leave entries unset, which does no harm
  // because a failure returns an error instead of the norms.
  const auto bad = first_failing_point(store.n, kPointBlock, [&](std::uint64_t p) {
    const auto v = store.row(p);
    const double q = dot(v, v);
    norms[p] = std::sqrt(q);
    // The tolerance applies to the squared norm: 1.00005 passes and 1.0002 fails. A NaN fails both
    // comparisons and is therefore reported.
    return !(q == 0.0 || std::fabs(q - 1.0) <= 1e-4);
  });
  if (bad) {
    const auto v = store.row(*bad);
    return std::unexpected(LorixError::invalid_format(
        fmt::format("cosine point {} must be zero or unit-normalized, got squared norm {}", *bad,
                    plain_number(dot(v, v)))));
  }
  return norms;
}

// Sums in double and rounds to float once per component at the end. The ids must not be empty,
// since their count is the divisor.
std::vector<float> centroid(const PointStore& store, std::span<const std::uint32_t> ids) {
  std::vector<double> sums(store.dim, 0.0);
  for (const auto id : ids) {
    const auto v = store.row(id);
    for (std::size_t j = 0; j < store.dim; ++j) sums[j] += static_cast<double>(v[j]);
  }
  const double scale = 1.0 / static_cast<double>(ids.size());
  std::vector<float> out(store.dim);
  for (std::size_t j = 0; j < store.dim; ++j) out[j] = static_cast<float>(sums[j] * scale);
  return out;
}

// Needs at least one id. Distances are compared through their integer keys, and the strict
// comparison keeps the earlier id on a tie, which is the lowest id when the list is ascending.
std::uint32_t nearest_to_centroid(const PointStore& store, std::span<const std::uint32_t> ids,
                                  LorixMetric metric) {
  if (ids.size() == 1) return ids[0];
  const auto center = centroid(store, ids);
  std::uint32_t best = ids[0];
  std::uint32_t best_key = distance_key(metric_distance(metric, center, store.row(best)));
  for (std::size_t i = 1; i < ids.size(); ++i) {
    const std::uint32_t key = distance_key(metric_distance(metric, center, store.row(ids[i])));
    if (key < best_key) {
      best_key = key;
      best = ids[i];
    }
  }
  return best;
}

// Returns 0 for an empty store as well, so the caller must not take the result as proof that a
// point exists. The ids are listed in ascending order, so ties go to the lowest.
std::uint32_t select_global_medoid(const PointStore& store, LorixMetric metric) {
  if (store.n <= 1) return 0;
  std::vector<std::uint32_t> all(store.n);
  std::iota(all.begin(), all.end(), 0u);
  return nearest_to_centroid(store, all, metric);
}

std::uint32_t point_distance_key(const PointStore& store, LorixMetric metric, std::uint32_t p,
                                 std::uint32_t q) {
  return distance_key(metric_distance(metric, store.row(p), store.row(q)));
}

}  // namespace keldorn::lorix_ann
