// The index configuration, its metric codes and its validation. The defaults are the
// configuration every build from table rows and every rebuild from persisted parts uses;
// the default seed is part of that contract (persisted fingerprints hash it).
#pragma once

#include <cstdint>

#include "lorix-ann/lorix_error.h"

namespace keldorn::lorix_ann {

enum class LorixMetric : std::uint8_t {
  L2 = 0,     // squared Euclidean distance
  Inner = 1,  // negated inner product
  Cosine = 2  // 1 - cosine similarity
};

inline constexpr std::uint64_t kDefaultSeed = 0x4C4F524958414E4EULL;  // "LORIXANN"
inline constexpr std::uint64_t kMaxCrossCellExactRankingLimit = 8192;
inline constexpr std::uint64_t kMaxGraphParameter = 4294967295ULL;

struct LorixConfig {
  std::uint64_t m_local = 48;
  std::uint64_t m_greedy = 12;
  std::uint64_t m_random = 4;
  std::uint64_t covering_strength = 2;
  std::uint64_t beam_width = 128;
  std::uint64_t cross_cell_exact_ranking_limit = 4096;
  std::uint64_t binary_rerank_factor = 0;
  std::uint64_t exact_scan_threshold = 20000;
  std::uint64_t multi_cell_scan_limit = 500000;
  std::uint64_t graph_expansion = 3;
  std::uint64_t seed = kDefaultSeed;
  float alpha = 1.0f;
  float vamana_alpha = 1.0f;
  float sigma_high = 0.001f;
  float sigma_low = 0.001f;
  float beta = 3.0f;
  float epsilon = 0.2f;
  LorixMetric metric = LorixMetric::L2;
};

LorixConfig default_config(LorixMetric metric);

// Checks the fields in a fixed order and reports the first failure.
LorixStatus validate_config(const LorixConfig& config);

// The scan-only form: Inner, or at most exact_scan_threshold points under a nonzero bound.
bool is_scan_only(const LorixConfig& config, std::uint64_t n);
// SQ8 codes exist for every point.
bool has_sq8_codes(const LorixConfig& config, std::uint64_t n);
// 1-bit code words exist for every point.
bool has_binary_words(const LorixConfig& config);
// Cross-cell, overlay and medoid-chain edges and a real global medoid.
bool uses_global_traversal(const LorixConfig& config, std::uint64_t n, std::uint64_t cell_count);

}  // namespace keldorn::lorix_ann
