/*
 * Trains one-byte codes for stored vectors and checks codes that arrive as separate parts.
 * Training copies data that already consists of whole numbers from 0 to 255 under min 0 and scale
 * 1. Otherwise it picks a range per dimension, from the plain extremes of a small set or from
 * trimmed sample quantiles of a larger one, and encodes each component against it. The parts path
 * moves the buffers into a quantizer only after shape, count, parameters and decoded values have
 * passed.
 */
#include "lorix-ann/sq8_quantizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "lorix-ann/number_text.h"
#include "lorix-ann/point_blocks.h"

namespace keldorn::lorix_ann {

namespace {

// IEEE total order of f32: negative NaNs first, positive NaNs last.
std::int32_t total_order_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  // For a negative value the shifts give 0x7fffffff, which flips all bits but the sign, so larger
  // magnitudes sort lower as signed integers. -0.0 becomes -1, just below +0.0 at 0.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

std::uint8_t encode(float value, float min, float scale) {
  const double x =
      (static_cast<double>(value) - static_cast<double>(min)) / static_cast<double>(scale);
  // The clamp would pass NaN through, and converting NaN to an integer is undefined, so it takes
  // code 0 first.
  if (std::isnan(x)) return 0;
  const double r = std::round(x);  // halves away from zero
  return static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
}

bool byte_valued(const PointStore& store) {
  return !first_failing_point(store.vectors.size(), kPointBlock * 64, [&](std::uint64_t i) {
    const float v = store.vectors[i];
    // Written as a negation so that NaN, which fails each comparison, counts as not byte-valued.
    return !(v >= 0.0f && v <= 255.0f && v == std::round(v));
  });
}

}  // namespace

Sq8Quantizer train_sq8(const PointStore& store) {
  const std::uint64_t n = store.n;
  const std::uint64_t dim = store.dim;
  Sq8Quantizer q;
  q.dim = dim;
  q.codes.resize(n * dim);
  q.mins.assign(dim, 0.0f);
  q.scales.assign(dim, 1.0f);

  if (byte_valued(store)) {
    for_point_blocks(n, kPointBlock, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::size_t i = begin * dim; i < end * dim; ++i) {
        q.codes[i] = static_cast<std::uint8_t>(std::clamp(store.vectors[i], 0.0f, 255.0f));
      }
    });
    return q;
  }

  std::vector<float> lo(dim, std::numeric_limits<float>::max());
  std::vector<float> hi(dim, -std::numeric_limits<float>::max());
  if (n < 200) {
    for (std::uint64_t p = 0; p < n; ++p) {
      const auto v = store.row(p);
      for (std::uint64_t j = 0; j < dim; ++j) {
        // A NaN component fails both comparisons and leaves the range as it was.
        if (v[j] < lo[j]) lo[j] = v[j];
        if (v[j] > hi[j]) hi[j] = v[j];
      }
    }
  } else {
    const std::uint64_t m = std::min<std::uint64_t>(n, 10000);
    std::vector<std::uint64_t> sample(m);
    // Evenly spaced points: with n = 25000 and m = 10000, i = 1 picks point 2 and i = 9999 picks
    // 24997. Up to 10000 points, the sample is the whole store.
    for (std::uint64_t i = 0; i < m; ++i) sample[i] = std::min(n - 1, i * n / m);
    const std::uint64_t low_index = m / 200;
    // Trims about half a percent at each end so that outliers do not stretch the range: m = 200
    // uses sorted positions 1 and 198, m = 10000 uses 50 and 9949.
    const std::uint64_t high_index = std::min(m - 1, std::max(m - 1 - m / 200, m / 200 + 1));
    // Each dimension's sample is sorted on its own.
    for_point_blocks(dim, 8, [&](std::uint64_t first, std::uint64_t last) {
      std::vector<float> values(m);
      for (std::uint64_t j = first; j < last; ++j) {
        for (std::uint64_t i = 0; i < m; ++i) values[i] = store.vectors[sample[i] * dim + j];
        // Plain < is no valid ordering once NaN is present, which std::sort requires, so the
        // integer keys are compared.
        std::sort(values.begin(), values.end(),
                  [](float a, float b) { return total_order_key(a) < total_order_key(b); });
        lo[j] = values[low_index];
        hi[j] = values[high_index];
      }
    });
  }
  for (std::uint64_t j = 0; j < dim; ++j) {
    q.mins[j] = lo[j];
    const double d = static_cast<double>(hi[j]) - static_cast<double>(lo[j]);
    // A constant dimension gets scale 1 because encode divides by it. With lo = -10 and hi = 500
    // the scale is 2, so value 0 gets code 5 and 600 clamps to 255.
    q.scales[j] = d > 0.0 ? static_cast<float>(d / 255.0) : 1.0f;
  }
  for_point_blocks(n, kPointBlock, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t p = begin; p < end; ++p) {
      for (std::uint64_t j = 0; j < dim; ++j) {
        q.codes[p * dim + j] = encode(store.vectors[p * dim + j], q.mins[j], q.scales[j]);
      }
    }
  });
  return q;
}

LorixResult<Sq8Quantizer> empty_sq8(std::uint64_t dim) {
  VectorData mins(dim, 0.0f);
  VectorData scales(dim, 1.0f);
  return sq8_from_parts({}, std::move(mins), std::move(scales), dim);
}

LorixResult<Sq8Quantizer> sq8_from_parts(WipedVector<std::uint8_t> codes, VectorData mins,
                                         VectorData scales, std::uint64_t dim) {
  auto format_error = [](std::string text) {
    return std::unexpected(LorixError::invalid_format(std::move(text)));
  };
  // Must come first, since later checks divide by dim.
  if (dim == 0) return format_error("SQ8 dimension must be greater than zero");
  if (mins.size() != dim || scales.size() != dim) {
    return format_error(fmt::format("SQ8 mins/scales lengths ({}/{}) must equal dimension {}",
                                    mins.size(), scales.size(), dim));
  }
  if (codes.size() % dim != 0) {
    return format_error(
        fmt::format("SQ8 code length {} must be divisible by dimension {}", codes.size(), dim));
  }
  if (codes.size() / dim >= (std::uint64_t{1} << 32)) {
    return std::unexpected(
        LorixError::overflow("SQ8 point count exceeds the u32 identifier space"));
  }
  for (std::uint64_t j = 0; j < dim; ++j) {
    if (!std::isfinite(mins[j])) {
      return format_error(fmt::format("SQ8 minimum for dimension {} is not finite", j));
    }
  }
  for (std::uint64_t j = 0; j < dim; ++j) {
    if (!(std::isfinite(scales[j]) && scales[j] > 0.0f)) {
      return format_error(
          fmt::format("SQ8 scale for dimension {} must be finite and positive, got {}", j,
                      plain_number(scales[j])));
    }
  }
  const double bound = value_bound(dim);
  const auto reconstructed = [&](std::uint64_t i) {
    const std::size_t j = i % dim;
    return static_cast<double>(codes[i]) * static_cast<double>(scales[j]) +
           static_cast<double>(mins[j]);
  };
  const auto bad = first_failing_point(codes.size(), kPointBlock * 64, [&](std::uint64_t i) {
    const std::size_t j = i % dim;
    const double r = reconstructed(i);
    // The float form rounds once, unlike the double form, so the two can differ; both must be
    // finite and within the bound.
    const float r32 = std::fma(static_cast<float>(codes[i]), scales[j], mins[j]);
    return !std::isfinite(r) || std::fabs(r) > bound || !std::isfinite(r32) ||
           std::fabs(static_cast<double>(r32)) > bound;
  });
  if (bad) {
    return format_error(fmt::format(
        "SQ8 reconstructed value at flat index {} must remain finite with absolute magnitude at "
        "most {} for dimension {}, got {}",
        *bad, exponent_number(bound), dim, plain_number(reconstructed(*bad))));
  }
  Sq8Quantizer q;
  q.codes = std::move(codes);
  q.mins = std::move(mins);
  q.scales = std::move(scales);
  q.dim = dim;
  return q;
}

bool same_sq8(const Sq8Quantizer& a, const Sq8Quantizer& b) {
  // Float comparison lets 0.0 match -0.0, unlike a byte comparison, and the four-iterator
  // std::equal returns false for differing lengths.
  return a.codes == b.codes &&
         std::equal(a.mins.begin(), a.mins.end(), b.mins.begin(), b.mins.end()) &&
         std::equal(a.scales.begin(), a.scales.end(), b.scales.begin(), b.scales.end());
}

}  // namespace keldorn::lorix_ann
