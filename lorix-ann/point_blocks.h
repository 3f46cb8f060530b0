// Per-point passes over a point store spread over the build pool in blocks of points.
// Each point's work is its own, so the results are those of a pass in order: a check
// reports the first failing point in order whichever block finds one, and a fill writes
// each point's own place. Small inputs run on the calling thread.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace keldorn::lorix_ann {

// Points a task takes at once; below two blocks a pass stays on the calling thread.
inline constexpr std::uint64_t kPointBlock = 2048;

// Runs `body(begin, end)` over [0, n) in blocks.
template <class Body>
void for_point_blocks(std::uint64_t n, std::uint64_t block, const Body& body) {
  if (n < 2 * block) {
    if (n > 0) body(std::uint64_t{0}, n);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n, block),
                    [&](const tbb::blocked_range<std::uint64_t>& r) { body(r.begin(), r.end()); });
}

// The first i in [0, n) for which `fails(i)` holds, or none.
template <class Fails>
std::optional<std::uint64_t> first_failing_point(std::uint64_t n, std::uint64_t block,
                                                 const Fails& fails) {
  const auto scan = [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t i = begin; i < end; ++i) {
      if (fails(i)) return i;
    }
    return n;
  };
  std::uint64_t first = n;
  if (n < 2 * block) {
    first = scan(0, n);
  } else {
    first = tbb::parallel_reduce(
        tbb::blocked_range<std::uint64_t>(0, n, block), n,
        [&](const tbb::blocked_range<std::uint64_t>& r, std::uint64_t found) {
          // A block behind a failure already found cannot change the answer.
          if (found <= r.begin()) return found;
          return std::min(found, scan(r.begin(), r.end()));
        },
        [](std::uint64_t a, std::uint64_t b) { return std::min(a, b); });
  }
  if (first == n) return std::nullopt;
  return first;
}

}  // namespace keldorn::lorix_ann
