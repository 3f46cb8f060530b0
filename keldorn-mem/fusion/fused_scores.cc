/*
 * Goes over the candidates twice: the first pass gathers the smallest and largest distance and
 * importance and the top keyword score, the second scales each candidate's signals by them and
 * sums the weighted results. Scores therefore compare only within one call, since adding or
 * dropping a candidate can shift the others. Recency alone depends on no other candidate, just on
 * the age against the caller's clock.
 */
#include "keldorn-mem/fusion/fused_scores.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace keldorn::mem {

namespace {

constexpr float kRangeFloor = FLT_EPSILON;  // 2^-23
constexpr float kNegativeLn2 = -0.6931472f;

// A range below 2^-23, or a NaN one, counts as 2^-23, so equal values give 0, not NaN.
float range_of(float low, float high) {
  const float range = high - low;
  return range >= kRangeFloor ? range : kRangeFloor;
}

// (high − value) / range, or (value − low) / range; an infinite range is recomputed in
// double from the same endpoints, where it stays finite.
float scaled_from_top(float value, float low, float high, float range) {
  if (range == INFINITY) {
    return static_cast<float>((static_cast<double>(high) - static_cast<double>(value)) /
                              (static_cast<double>(high) - static_cast<double>(low)));
  }
  return (high - value) / range;
}

float scaled_from_bottom(float value, float low, float high, float range) {
  if (range == INFINITY) {
    return static_cast<float>((static_cast<double>(value) - static_cast<double>(low)) /
                              (static_cast<double>(high) - static_cast<double>(low)));
  }
  return (value - low) / range;
}

}  // namespace

float recency_signal(std::int64_t created_at, std::int64_t now) {
  std::int64_t age = 0;
  // The subtraction overflows upwards only for a negative created_at, which gives the greatest
  // age; otherwise now lies far before created_at and the age is 0.
  if (__builtin_sub_overflow(now, created_at, &age)) {
    age = created_at < 0 ? std::numeric_limits<std::int64_t>::max() : 0;
  }
  if (age < 0) age = 0;
  const float age_f = static_cast<float>(age);
  // Thirty days in microseconds give exp(-0.693), about 0.5; a future created_at, held at age 0,
  // gives 1.
  return std::exp((((age_f / 1000000.0f) / 86400.0f) * kNegativeLn2) / 30.0f);
}

std::vector<float> fused_scores(std::span<const FusionSignals> candidates,
                                const FusionWeights& weights, std::int64_t now) {
  bool have_distance = false;
  float min_d = 0.0f;
  float max_d = 0.0f;
  float kw_max = 0.0f;
  float imp_min = FLT_MAX;
  float imp_max = -FLT_MAX;
  for (const FusionSignals& c : candidates) {
    if (c.distance) {
      if (!have_distance) {
        min_d = max_d = *c.distance;
        have_distance = true;
      } else {
        // fmin and fmax return the other operand when one is NaN, so a NaN distance, even the
        // first, drops out of the range.
        min_d = std::fmin(min_d, *c.distance);
        max_d = std::fmax(max_d, *c.distance);
      }
    }
    kw_max = std::fmax(kw_max, c.keyword);
    imp_min = std::fmin(imp_min, c.importance);
    imp_max = std::fmax(imp_max, c.importance);
  }
  const float dist_range = range_of(min_d, max_d);
  const float imp_range = range_of(imp_min, imp_max);

  std::vector<float> scores;
  scores.reserve(candidates.size());
  for (const FusionSignals& c : candidates) {
    // Distances 0.2, 0.4 and 0.6 give 1, 0.5 and 0; an absent distance scores 0, like the
    // farthest.
    const float semantic =
        c.distance ? scaled_from_top(*c.distance, min_d, max_d, dist_range) : 0.0f;
    const float keyword = kw_max > 0.0f ? c.keyword / kw_max : 0.0f;
    const float recency = recency_signal(c.created_at, now);
    const float importance = scaled_from_bottom(c.importance, imp_min, imp_max, imp_range);
    float fused = semantic * weights.semantic;
    fused = fused + keyword * weights.keyword;
    fused = fused + recency * weights.recency;
    fused = fused + importance * weights.importance;
    scores.push_back(fused);
  }
  return scores;
}

}  // namespace keldorn::mem
