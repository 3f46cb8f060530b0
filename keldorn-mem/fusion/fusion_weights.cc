/*
 * Tests whether fusion weights or a reranker constant keep the score arithmetic finite in f32,
 * answering a message for the first failed test and nullopt when all pass.
 */
#include "keldorn-mem/fusion/fusion_weights.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

namespace keldorn::mem {

std::optional<std::string> fusion_weights_error(const FusionWeights& weights) {
  const std::array<std::pair<std::string_view, float>, 4> named = {{
      {"semantic", weights.semantic},
      {"keyword", weights.keyword},
      {"recency", weights.recency},
      {"importance", weights.importance},
  }};
  for (const auto& [name, value] : named) {
    if (!std::isfinite(value)) return fmt::format("recall fusion weight '{}' must be finite", name);
  }
  // Every normalised signal lies in [0, 1], so a fused score lies between these sums.
  float negative = 0.0f;
  float positive = 0.0f;
  // Weights 0.5, -0.2, 0.3 and 0.1 give the sums -0.2 and 0.9.
  for (const auto& [name, value] : named) {
    negative += std::min(value, 0.0f);
    positive += std::max(value, 0.0f);
  }
  // Weights that are each finite can still overflow together: two of 3e38 sum to infinity, as
  // FLT_MAX is about 3.4e38.
  if (!std::isfinite(negative) || !(positive < INFINITY)) {
    return std::string("recall fusion weights exceed the finite score range");
  }
  return std::nullopt;
}

std::optional<std::string> rrf_constant_error(float constant) {
  constexpr std::string_view kName = "reranker RRF constant";
  if (!std::isfinite(constant) || !(constant > 0.0f)) {
    return fmt::format("{} must be finite and greater than zero", kName);
  }
  const float one = 1.0f / constant;
  // For 5e-39, 1 / constant is 2e38, but 2 / constant passes FLT_MAX and becomes infinite.
  const float two = 2.0f / constant;
  if (!(one < INFINITY) || !(two < INFINITY)) {
    return fmt::format("{} exceeds the finite score range for {} contributing rankings", kName, 2);
  }
  return std::nullopt;
}

}  // namespace keldorn::mem
