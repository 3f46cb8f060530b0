// Maximal marginal relevance over hits that carry their stored embeddings: the first
// pick is the hit closest to the query, each later pick maximises λ × relevance −
// (1 − λ) × its highest similarity to the hits already picked. Cosines are taken in
// f64; ties and comparisons with NaN keep the earlier hit. The flag is read before
// every 1024 components of a cosine and before every greedy pick. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-mem/fusion/interrupted.h"
#include "keldorn-mem/models/embedder.h"

namespace keldorn::mem {

// The dot product over the root of both sums of squares; 0.0 when that is exactly 0.
Interruptible<double> mmr_cosine(std::span<const float> a, std::span<const float> b,
                                 CancelFlag flag);

// The indexes of `vectors` picked, in order of selection: min(count, vectors) of them.
Interruptible<std::vector<std::size_t>> mmr_select(std::span<const float> query,
                                                   std::span<const std::vector<float>> vectors,
                                                   std::uint64_t count, float lambda,
                                                   CancelFlag flag);

}  // namespace keldorn::mem
