// The interface through which the memory engine scores candidate passages against a
// query. Like embedders, rerankers are immutable and shared.
#pragma once

#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-mem/models/embedder.h"

namespace keldorn::mem {

using ScoresResult = std::expected<std::vector<float>, EmbeddingError>;

class Reranker {
 public:
  virtual ~Reranker() = default;

  virtual std::string_view model_id() const = 0;
  // One score per passage, in the order of the passages.
  virtual ScoresResult rerank_interruptible(std::string_view query,
                                            std::span<const std::string_view> passages,
                                            CancelFlag flag) const = 0;
  ScoresResult rerank(std::string_view query, std::span<const std::string_view> passages) const {
    return rerank_interruptible(query, passages, nullptr);
  }
};

}  // namespace keldorn::mem
