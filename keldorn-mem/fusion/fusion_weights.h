// The checks recall makes of the four fusion weights, and of the reranker's RRF
// constant, before any stage runs. A check answers the message of the
// first rule that fails, or nothing; it never changes the values. Plain values, no
// state: any thread may call them.
#pragma once

#include <optional>
#include <string>

#include "keldorn-mem/records/recall_request.h"

namespace keldorn::mem {

// "recall fusion weight '{}' must be finite" for the first non-finite weight (semantic,
// keyword, recency, importance), then "recall fusion weights exceed the finite score
// range" when the sum of the negative or of the positive weights overflows.
std::optional<std::string> fusion_weights_error(const FusionWeights& weights);

// A present RRF constant must be finite and above zero, and 1/k and 2/k finite.
std::optional<std::string> rrf_constant_error(float constant);

}  // namespace keldorn::mem
