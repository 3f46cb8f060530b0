// The forward passes of one embedding or re-ranking call: the encodings ordered by token
// count and cut into batches of kInferenceBatchSize, so that each is padded only to its
// own longest sequence. The call's cancellation is checked before each batch, once its
// input is built, after its pass and after the caller has taken the batch's output, in
// that order, so the points a test or trace counts are the same for every model.
#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "keldorn-mem/models/cancellation_points.h"
#include "keldorn-mem/models/embedding_error.h"
#include "keldorn-mem/models/encoder/encoder_input.h"
#include "keldorn-mem/models/pipeline_identity.h"
#include "keldorn-mem/models/tokenizer/tokenizer.h"

namespace keldorn::mem {

// `forward` runs the encoder on one batch's EncoderInput, giving its hidden states or a
// backend message; `take` gets the batch's positions in `encodings`, its input and
// those states.
template <typename Forward, typename Take>
std::expected<void, EmbeddingError> run_inference_batches(std::span<const Encoding> encodings,
                                                          CancellationPoints& poll,
                                                          Forward&& forward, Take&& take) {
  const std::vector<std::size_t> order = encoder::token_count_order(encodings);
  for (std::size_t first = 0; first < order.size(); first += kInferenceBatchSize) {
    if (poll.cancelled()) return std::unexpected(EmbeddingError::interrupted());
    const std::span<const std::size_t> batch = std::span(order).subspan(
        first, std::min<std::size_t>(kInferenceBatchSize, order.size() - first));
    const encoder::EncoderInput in = encoder::batch_input(encodings, batch);
    if (poll.cancelled()) return std::unexpected(EmbeddingError::interrupted());
    auto states = forward(in);
    if (!states) return std::unexpected(EmbeddingError::backend(std::move(states.error())));
    if (poll.cancelled()) return std::unexpected(EmbeddingError::interrupted());
    take(batch, in, *states);
    if (poll.cancelled()) return std::unexpected(EmbeddingError::interrupted());
  }
  return {};
}

}  // namespace keldorn::mem
