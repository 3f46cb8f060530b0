// A test embedder: the mock embedder, counting its passage calls, and optionally
// returning fewer vectors than asked (a lying embedder). Any thread may call it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/models/mock_embedder.h"

namespace keldorn::mem::testing {

// The mock embedder, counting its passage calls; `short_by` vectors fewer than asked.
class CountingEmbedder final : public Embedder {
 public:
  explicit CountingEmbedder(std::uint64_t dim, std::size_t short_by = 0)
      : inner_(dim, DistanceMetric::Cosine), short_by_(short_by) {}
  std::uint64_t dim() const override { return inner_.dim(); }
  DistanceMetric metric() const override { return inner_.metric(); }
  std::string_view model_id() const override { return inner_.model_id(); }
  EmbeddingResult embed_passages_interruptible(std::span<const std::string_view> texts,
                                               CancelFlag flag) const override {
    ++calls;
    auto vectors = inner_.embed_passages_interruptible(texts, flag);
    if (vectors && short_by_ > 0) vectors->resize(vectors->size() - short_by_);
    return vectors;
  }
  EmbeddingResult embed_queries_interruptible(std::span<const std::string_view> texts,
                                              CancelFlag flag) const override {
    return inner_.embed_queries_interruptible(texts, flag);
  }
  mutable std::atomic<int> calls{0};

 private:
  MockEmbedder inner_;
  std::size_t short_by_;
};

}  // namespace keldorn::mem::testing
