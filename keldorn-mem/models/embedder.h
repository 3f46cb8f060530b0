// The interface through which the memory engine turns texts into vectors. Embedders
// never change after construction and are shared between threads; the plain embedding
// operations only forward to the interruptible ones with no flag.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-mem/models/distance_metric.h"
#include "keldorn-mem/models/embedding_error.h"

namespace keldorn::mem {

// The request's shared cancellation flag, set by another thread and read with a plain
// load; nullptr means the call cannot be cancelled.
using CancelFlag = const buffer::CancelFlag*;

using Vectors = std::vector<std::vector<float>>;
using EmbeddingResult = std::expected<Vectors, EmbeddingError>;

inline bool cancel_requested(CancelFlag flag) {
  return buffer::is_cancelled(flag);
}

class Embedder {
 public:
  virtual ~Embedder() = default;

  virtual std::uint64_t dim() const = 0;
  virtual DistanceMetric metric() const = 0;
  // Valid as long as the object.
  virtual std::string_view model_id() const = 0;
  // One vector of dim() components per text, in the order of the texts.
  virtual EmbeddingResult embed_passages_interruptible(std::span<const std::string_view> texts,
                                                       CancelFlag flag) const = 0;
  EmbeddingResult embed_passages(std::span<const std::string_view> texts) const {
    return embed_passages_interruptible(texts, nullptr);
  }
  EmbeddingResult embed_queries(std::span<const std::string_view> texts) const {
    return embed_queries_interruptible(texts, nullptr);
  }
  virtual EmbeddingResult embed_queries_interruptible(std::span<const std::string_view> texts,
                                                      CancelFlag flag) const = 0;
};

}  // namespace keldorn::mem
