/*
 * Supplies the default configuration, checks a configuration's fields, and derives from it which
 * structures an index of n points has. Validation stops at the first failure, so with several bad
 * fields the earliest check decides both text and kind. The predicates below it are pure and do
 * not validate. Those that take n share one inclusive threshold, which must stay the same in each.
 */
#include "lorix-ann/lorix_config.h"

#include <fmt/format.h>

#include <cmath>

namespace keldorn::lorix_ann {

LorixConfig default_config(LorixMetric metric) {
  LorixConfig config;
  config.metric = metric;
  return config;
}

LorixStatus validate_config(const LorixConfig& c) {
  auto invalid = [](const char* text) { return std::unexpected(LorixError::invalid_input(text)); };
  auto finite_nonnegative = [](float v) { return std::isfinite(v) && v >= 0.0f; };
  if (c.m_local == 0) return invalid("m_local must be greater than zero");
  if (c.beam_width == 0) return invalid("beam_width must be greater than zero");
  if (c.m_random != 0 && (c.m_random < 4 || c.m_random % 2 != 0)) {
    return invalid("m_random must be 0 or an even value of at least 4");
  }
  if (!finite_nonnegative(c.alpha)) return invalid("alpha must be finite and nonnegative");
  // The isfinite test turns away NaN and infinity; at exactly 1 the value passes.
  if (!(std::isfinite(c.vamana_alpha) && c.vamana_alpha >= 1.0f)) {
    return invalid("vamana_alpha must be finite and at least 1");
  }
  // Equal thresholds pass, as the defaults of 0.001 and 0.001 do.
  if (!(std::isfinite(c.sigma_low) && std::isfinite(c.sigma_high) && 0.0f <= c.sigma_low &&
        c.sigma_low <= c.sigma_high && c.sigma_high <= 1.0f)) {
    return invalid("selectivity thresholds must satisfy 0 <= sigma_low <= sigma_high <= 1");
  }
  if (!finite_nonnegative(c.beta)) return invalid("beta must be finite and nonnegative");
  if (!finite_nonnegative(c.epsilon)) return invalid("epsilon must be finite and nonnegative");
  if (c.graph_expansion == 0) return invalid("graph_expansion must be greater than zero");
  if (c.cross_cell_exact_ranking_limit > kMaxCrossCellExactRankingLimit) {
    return std::unexpected(LorixError::invalid_input(
        fmt::format("cross_cell_exact_ranking_limit must be between 0 and {}",
                    kMaxCrossCellExactRankingLimit)));
  }
  const std::pair<const char*, std::uint64_t> graph_parameters[] = {
      {"m_local", c.m_local},
      {"m_greedy", c.m_greedy},
      {"m_random", c.m_random},
      {"beam_width", c.beam_width},
  };
  // Zero and parity were checked above, so an m_random of 4294967297 fails there as odd, while
  // 4294967298 gets here and returns Overflow.
  for (const auto& [name, value] : graph_parameters) {
    if (value > kMaxGraphParameter) {
      return std::unexpected(LorixError::overflow(
          fmt::format("{}={} exceeds the maximum representable graph parameter {}", name, value,
                      kMaxGraphParameter)));
    }
  }
  return {};
}

// With a threshold of 20000, n = 20000 is scan-only and 20001 is not; a threshold of 0 turns the
// size rule off.
bool is_scan_only(const LorixConfig& c, std::uint64_t n) {
  return c.metric == LorixMetric::Inner ||
         (c.exact_scan_threshold != 0 && n <= c.exact_scan_threshold);
}

// A nonzero rerank factor keeps the codes even at sizes that are scan-only.
bool has_sq8_codes(const LorixConfig& c, std::uint64_t n) {
  return c.metric != LorixMetric::Inner &&
         (c.binary_rerank_factor != 0 || c.exact_scan_threshold == 0 || n > c.exact_scan_threshold);
}

bool has_binary_words(const LorixConfig& c) {
  return c.metric != LorixMetric::Inner && c.binary_rerank_factor != 0;
}

// The sigma test is strict, so the default configuration, whose thresholds are equal, gets false
// at every size.
bool uses_global_traversal(const LorixConfig& c, std::uint64_t n, std::uint64_t cell_count) {
  return c.metric != LorixMetric::Inner && cell_count >= 2 &&
         (c.exact_scan_threshold == 0 || n > c.exact_scan_threshold) &&
         c.sigma_high > c.sigma_low && (c.m_greedy != 0 || c.m_random != 0);
}

}  // namespace keldorn::lorix_ann
