/*
 * Answers a size for any k; 0 gets the minimum.
 */
#include "keldorn-mem/ranking/candidate_pool.h"

#include <algorithm>
#include <limits>

namespace keldorn::mem {

namespace {

constexpr std::uint64_t kMinimumPool = 4096;

}  // namespace

std::uint64_t candidate_pool(std::uint64_t k) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Compared before multiplying, as 4 * k would wrap for k from 2^62 on.
  const std::uint64_t four_k = k > kMax / 4 ? kMax : 4 * k;
  return std::max(four_k, kMinimumPool);
}

}  // namespace keldorn::mem
