// The reranker: a BERT cross-encoder that reads (query, passage) as one pair and
// scores it with the raw logit of a tanh pooler and a one-output classifier over the
// first position. Pairs are truncated longest-first to 512 tokens, ordered by token
// count and run in batches of 16; scores come back in passage order. The flag is polled
// between texts and between the steps of a batch. Immutable once loaded
// (load_reranker builds it), so one object serves every thread.
#pragma once

#include <string>
#include <string_view>

#include "keldorn-mem/models/cancellation_points.h"
#include "keldorn-mem/models/encoder/bert_encoder.h"
#include "keldorn-mem/models/encoder/dense_layer.h"
#include "keldorn-mem/models/reranker.h"
#include "keldorn-mem/models/tokenizer/tokenizer.h"

namespace keldorn::mem {

struct CrossEncoderParts {
  encoder::BertEncoder encoder;
  // Truncation already set.
  Tokenizer tokenizer;
  encoder::DenseLayer pooler;
  encoder::DenseLayer classifier;
};

class CrossEncoderReranker final : public Reranker {
 public:
  static constexpr std::string_view kModelId = "ms-marco-MiniLM-L-6-v2";
  // The most tokens of a pair, special tokens included, whatever tokenizer.json says.
  static constexpr std::size_t kMaxPairTokens = 512;

  explicit CrossEncoderReranker(CrossEncoderParts parts)
      : parts_(std::move(parts)), model_id_(kModelId) {}

  std::string_view model_id() const override { return model_id_; }
  ScoresResult rerank_interruptible(std::string_view query,
                                    std::span<const std::string_view> passages,
                                    CancelFlag flag) const override;

  // Sees every cancellation check; set before the object is shared.
  void set_cancellation_observer(CancellationObserver observer) { observer_ = std::move(observer); }

 private:
  CrossEncoderParts parts_;
  CancellationObserver observer_;
  std::string model_id_;
};

}  // namespace keldorn::mem
