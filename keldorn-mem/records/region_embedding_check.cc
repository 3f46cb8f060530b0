#include "keldorn-mem/records/region_embedding_check.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

namespace keldorn::mem {

MemoryResult<void> check_region_embedding(std::string_view region_name, std::uint16_t dim,
                                          std::span<const float> vector, std::string_view label) {
  if (vector.size() != dim) {
    return std::unexpected(
        MemoryError::dimension_mismatch(std::string(region_name), dim, vector.size()));
  }
  // A component times zero is zero when it is finite and NaN when it is an infinity or
  // a NaN, and a NaN stays in a sum: four running sums decide the whole vector without a
  // branch per component, and the first offender is looked for only when there is one.
  float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::size_t at = 0;
  for (; at + 4 <= vector.size(); at += 4) {
    for (std::size_t lane = 0; lane < 4; ++lane) sums[lane] += vector[at + lane] * 0.0f;
  }
  for (; at < vector.size(); ++at) sums[0] += vector[at] * 0.0f;
  if (!std::isnan(sums[0] + sums[1] + sums[2] + sums[3])) return {};
  for (std::size_t i = 0; i < vector.size(); ++i) {
    if (!std::isfinite(vector[i])) {
      return std::unexpected(MemoryError::text(
          fmt::format("{} embedding for region '{}' has a non-finite component at index {}", label,
                      region_name, i)));
    }
  }
  return {};
}

}  // namespace keldorn::mem
