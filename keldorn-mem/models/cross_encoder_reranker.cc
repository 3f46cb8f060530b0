/*
 * Scores each passage against the query in three stages: tokenise all pairs, run them in batches
 * through encoder, pooler and classifier, then check the scores. One CancellationPoints object is
 * shared by every stage, including run_inference_batches, so its index counts the checks of the
 * whole call. An error at any stage discards the scores gathered so far.
 */
#include "keldorn-mem/models/cross_encoder_reranker.h"

#include <algorithm>
#include <cmath>

#include "keldorn-mem/models/encoder/encoder_input.h"
#include "keldorn-mem/models/encoder/pooling.h"
#include "keldorn-mem/models/inference_batches.h"
#include "keldorn-mem/models/pipeline_identity.h"
#include "keldorn-mem/models/transformer_embedder.h"

namespace keldorn::mem {

ScoresResult CrossEncoderReranker::rerank_interruptible(std::string_view query,
                                                        std::span<const std::string_view> passages,
                                                        CancelFlag flag) const {
  auto interrupted = [] { return std::unexpected(EmbeddingError::interrupted()); };
  CancellationPoints poll(flag, observer_);
  if (poll.cancelled()) return interrupted();
  // The flag is polled first, so an already cancelled call reports the interruption even for an
  // empty list.
  if (passages.empty()) return std::vector<float>{};
  std::vector<Encoding> encodings;
  encodings.reserve(passages.size());
  for (std::string_view passage : passages) {
    // Check 0 came before the loop, so passage 0 makes checks 1 and 2, and passage 1 makes 3 and
    // 4.
    if (poll.cancelled()) return interrupted();
    auto encoding = parts_.tokenizer.encode_pair(query, passage);
    if (!encoding) return std::unexpected(EmbeddingError::backend(encoding.error()));
    encodings.push_back(std::move(*encoding));
    if (poll.cancelled()) return interrupted();
  }
  std::vector<float> scores(passages.size(), 0.0f);
  auto scored = run_inference_batches(
      encodings, poll, [&](const encoder::EncoderInput& in) { return parts_.encoder.forward(in); },
      [&](std::span<const std::size_t> batch, const encoder::EncoderInput& in,
          const encoder::Matrix& states) {
        const encoder::Matrix pooled = parts_.pooler.apply(
            encoder::first_position(states, in.width), encoder::Activation::Tanh);
        const encoder::Matrix logits = parts_.classifier.apply(pooled);
        // batch maps rows back to passages: for {4, 1}, row 0 goes to scores[4] and row 1 to
        // scores[1].
        for (std::size_t k = 0; k < batch.size(); ++k) scores[batch[k]] = logits.row(k)[0];
      });
  if (!scored) return std::unexpected(std::move(scored.error()));
  if (poll.cancelled()) return interrupted();
  encodings.clear();
  if (poll.cancelled()) return interrupted();
  // One NaN or infinity fails the whole call.
  if (!std::all_of(scores.begin(), scores.end(), [](float x) { return std::isfinite(x); })) {
    return std::unexpected(EmbeddingError::backend(non_finite_output_message(model_id_)));
  }
  if (poll.cancelled()) return interrupted();
  return scores;
}

}  // namespace keldorn::mem
