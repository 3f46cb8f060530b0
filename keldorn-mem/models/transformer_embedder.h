// The embedder that runs a local BERT or ModernBERT encoder on the CPU. Texts are tokenised (the
// operation's prefix joined without a separator), ordered by token count, run in
// batches of 16, pooled (cls or mean) and optionally scaled to unit length; vectors
// come back in input order. The cancellation flag is polled per text while tokenising
// and between the steps of a batch, never inside a forward pass. Immutable once
// loaded (load_embedder builds it), so one object serves every thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "keldorn-mem/models/cancellation_points.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/models/embedding_model.h"
#include "keldorn-mem/models/encoder/bert_encoder.h"
#include "keldorn-mem/models/encoder/modern_bert_encoder.h"
#include "keldorn-mem/models/tokenizer/tokenizer.h"

namespace keldorn::mem {

// The encoder of either architecture; BERT reads type ids, ModernBERT does not.
using AnyEncoder = std::variant<encoder::BertEncoder, encoder::ModernBertEncoder>;

struct TransformerEmbedderParts {
  AnyEncoder encoder;
  // Padding and truncation already set.
  Tokenizer tokenizer;
  std::string model_id;
  std::optional<std::string> passage_prefix;
  std::optional<std::string> query_prefix;
  std::uint64_t dim = 0;
  Pooling pooling = Pooling::Mean;
  bool normalize = true;
  DistanceMetric metric = DistanceMetric::Cosine;
};

class TransformerEmbedder final : public Embedder {
 public:
  explicit TransformerEmbedder(TransformerEmbedderParts parts) : parts_(std::move(parts)) {}

  std::uint64_t dim() const override { return parts_.dim; }
  DistanceMetric metric() const override { return parts_.metric; }
  std::string_view model_id() const override { return parts_.model_id; }
  EmbeddingResult embed_passages_interruptible(std::span<const std::string_view> texts,
                                               CancelFlag flag) const override;
  EmbeddingResult embed_queries_interruptible(std::span<const std::string_view> texts,
                                              CancelFlag flag) const override;

  // The tokenizer as loaded, with its padding and truncation.
  const Tokenizer& tokenizer() const { return parts_.tokenizer; }
  // Sees every cancellation check; set before the object is shared.
  void set_cancellation_observer(CancellationObserver observer) { observer_ = std::move(observer); }

 private:
  EmbeddingResult embed_checked(std::span<const std::string_view> texts,
                                const std::optional<std::string>& prefix, CancelFlag flag) const;
  // The shared body of both operations, before the output check.
  EmbeddingResult embed_batch(std::span<const std::string_view> texts,
                              const std::optional<std::string>& prefix,
                              CancellationPoints& poll) const;

  TransformerEmbedderParts parts_;
  CancellationObserver observer_;
};

// "{model id}: model produced a non-finite output".
std::string non_finite_output_message(std::string_view model_id);

}  // namespace keldorn::mem
