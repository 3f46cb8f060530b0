/*
 * Turns request parameters into an empty success or the first error met. The MMR check tests the
 * metric, then bytes, then components, and compares a product with its limit only once it is known
 * not to have wrapped. The other two pass on the message of the fusion rule they call.
 */
#include "keldorn-mem/ranking/recall_checks.h"

#include <algorithm>
#include <string>

#include "keldorn-mem/fusion/fusion_weights.h"

namespace keldorn::mem {

MemoryResult<void> check_mmr_request(EmbeddingMetric metric, std::uint16_t dim, std::uint64_t k,
                                     std::uint64_t mmr_k) {
  if (metric != EmbeddingMetric::Cosine) {
    return std::unexpected(MemoryError::text("MMR recall currently requires a cosine region"));
  }
  std::uint64_t vector_bytes = 0;
  if (__builtin_mul_overflow(k, std::uint64_t{dim}, &vector_bytes) ||
      __builtin_mul_overflow(vector_bytes, std::uint64_t{4}, &vector_bytes)) {
    return std::unexpected(MemoryError::text("MMR candidate-vector size overflow"));
  }
  // The limit itself is allowed. At dimension 768, k = 1000 gives 3072000 bytes and passes; k =
  // 6000 gives 18432000 and is refused.
  if (vector_bytes > kMmrVectorBytesLimit) {
    return std::unexpected(
        MemoryError::work_limit_exceeded(kMmrVectorBytesLimit, "MMR candidate-vector bytes"));
  }
  std::uint64_t components = 0;
  // An mmr_k above k counts as k. With k = 1000 and dimension 768, mmr_k = 50 gives 38400000
  // components and passes, while 100 gives 76800000 and is refused.
  if (__builtin_mul_overflow(k, std::min(k, mmr_k), &components) ||
      __builtin_mul_overflow(components, std::uint64_t{dim}, &components)) {
    return std::unexpected(MemoryError::text("MMR similarity work overflow"));
  }
  if (components > kMmrSimilarityLimit) {
    return std::unexpected(
        MemoryError::work_limit_exceeded(kMmrSimilarityLimit, "MMR similarity components"));
  }
  return {};
}

MemoryResult<void> check_fusion_weights(const FusionWeights& weights) {
  if (auto error = fusion_weights_error(weights)) {
    return std::unexpected(MemoryError::text(std::move(*error)));
  }
  return {};
}

MemoryResult<void> check_rrf_constant(float constant) {
  if (auto error = rrf_constant_error(constant)) {
    return std::unexpected(MemoryError::text(std::move(*error)));
  }
  return {};
}

}  // namespace keldorn::mem
