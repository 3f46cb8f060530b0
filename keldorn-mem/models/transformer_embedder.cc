/*
 * Turns texts into vectors under a cancellation flag. Both public operations differ only in the
 * prefix they hand to embed_checked, which wraps embed_batch with the interruption and
 * finite-value checks. embed_batch tokenises everything first, then lets run_inference_batches
 * drive two callbacks, one running the encoder and one pooling its states into the output. A
 * failure or interruption at any step returns an error in place of the vectors, so callers never
 * get a partial result.
 */
#include "keldorn-mem/models/transformer_embedder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "keldorn-mem/models/encoder/encoder_input.h"
#include "keldorn-mem/models/encoder/pooling.h"
#include "keldorn-mem/models/inference_batches.h"
#include "keldorn-mem/models/pipeline_identity.h"

namespace keldorn::mem {

namespace {

std::unexpected<EmbeddingError> interrupted() {
  return std::unexpected(EmbeddingError::interrupted());
}

}  // namespace

std::string non_finite_output_message(std::string_view model_id) {
  return fmt::format("{}: model produced a non-finite output", model_id);
}

EmbeddingResult TransformerEmbedder::embed_passages_interruptible(
    std::span<const std::string_view> texts, CancelFlag flag) const {
  return embed_checked(texts, parts_.passage_prefix, flag);
}

EmbeddingResult TransformerEmbedder::embed_queries_interruptible(
    std::span<const std::string_view> texts, CancelFlag flag) const {
  return embed_checked(texts, parts_.query_prefix, flag);
}

EmbeddingResult TransformerEmbedder::embed_checked(std::span<const std::string_view> texts,
                                                   const std::optional<std::string>& prefix,
                                                   CancelFlag flag) const {
  CancellationPoints poll(flag, observer_);
  if (poll.cancelled()) return interrupted();
  // Comes after the first poll, so a call that is already cancelled reports the interruption even
  // when it has no texts.
  if (texts.empty()) return Vectors{};
  auto vectors = embed_batch(texts, prefix, poll);
  if (!vectors) return vectors;
  // One NaN or infinity in any vector fails the entire call, since a single bad component would
  // spoil later distance calculations.
  for (const auto& v : *vectors) {
    if (poll.cancelled()) return interrupted();
    if (!std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); })) {
      return std::unexpected(EmbeddingError::backend(non_finite_output_message(parts_.model_id)));
    }
  }
  if (poll.cancelled()) return interrupted();
  return vectors;
}

EmbeddingResult TransformerEmbedder::embed_batch(std::span<const std::string_view> texts,
                                                 const std::optional<std::string>& prefix,
                                                 CancellationPoints& poll) const {
  if (poll.cancelled()) return interrupted();
  std::vector<Encoding> encodings;
  encodings.reserve(texts.size());
  std::string input;
  for (std::string_view text : texts) {
    if (poll.cancelled()) return interrupted();
    // Assigning replaces the previous text while letting the buffer be reused; without a prefix
    // the input is the text alone.
    input.assign(prefix.value_or(""));
    input.append(text);
    auto encoding = parts_.tokenizer.encode(input);
    if (!encoding) return std::unexpected(EmbeddingError::backend(encoding.error()));
    encodings.push_back(std::move(*encoding));
    if (poll.cancelled()) return interrupted();
  }
  // Sized up front because batches do not follow input order, and each result is written straight
  // to its own slot.
  Vectors out(texts.size());
  auto embedded = run_inference_batches(
      encodings, poll,
      [&](const encoder::EncoderInput& in) {
        return std::visit([&](const auto& e) { return e.forward(in); }, parts_.encoder);
      },
      [&](std::span<const std::size_t> batch, const encoder::EncoderInput& in,
          const encoder::Matrix& states) {
        // Mean pooling needs the mask to tell real tokens from padding; taking the first position
        // does not.
        encoder::Matrix pooled = parts_.pooling == Pooling::Mean
                                     ? encoder::mean_pool(states, in.width, in.mask)
                                     : encoder::first_position(states, in.width);
        if (parts_.normalize) encoder::normalize_rows(pooled);
        // Row k belongs to the text at batch[k]: if batch is {4, 1}, row 0 fills out[4] and row 1
        // fills out[1].
        for (std::size_t k = 0; k < batch.size(); ++k)
          out[batch[k]].assign(pooled.row(k), pooled.row(k) + pooled.cols);
      });
  if (!embedded) return std::unexpected(std::move(embedded.error()));
  if (poll.cancelled()) return interrupted();
  return out;
}

}  // namespace keldorn::mem
