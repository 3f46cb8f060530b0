/*
 * Validates embeddings and normalises id lists, keeping no state between calls.
 */
#include "keldorn-mem/engine/region_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace keldorn::mem {

MemoryResult<void> check_region_embedding(std::string_view region, std::uint16_t dim,
                                          std::span<const float> vector, std::string_view label) {
  if (vector.size() != dim) {
    return std::unexpected(
        MemoryError::dimension_mismatch(std::string(region), dim, vector.size()));
  }
  // Stops at the first bad component: {0.5, NaN, inf} with `dim` 3 reports index 1.
  for (std::size_t i = 0; i < vector.size(); ++i) {
    if (!std::isfinite(vector[i])) {
      return std::unexpected(MemoryError::text(
          fmt::format("{} embedding for region '{}' has a non-finite component at index {}", label,
                      region, i)));
    }
  }
  return {};
}

std::vector<std::int64_t> sorted_unique_ids(std::span<const std::int64_t> ids) {
  std::vector<std::int64_t> out(ids.begin(), ids.end());
  // `std::unique` drops only neighbouring duplicates, so sorting comes first: {7, 3, 7} becomes
  // {3, 7, 7}, then {3, 7}. An empty list stays empty.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace keldorn::mem
