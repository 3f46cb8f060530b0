// An embedder that needs no model: each whitespace-separated word is hashed (FNV-1a 64)
// into one of `dim` buckets and counted, so recall with it matches keywords only.
// Queries and passages are embedded alike.
#pragma once

#include <cstdint>
#include <string_view>

#include "keldorn-mem/models/embedder.h"

namespace keldorn::mem {

class MockEmbedder final : public Embedder {
 public:
  static constexpr std::string_view kModelId = "mock-fnv1a-bow-v1";

  MockEmbedder(std::uint64_t dim, DistanceMetric metric) : dim_(dim), metric_(metric) {}

  std::uint64_t dim() const override { return dim_; }
  DistanceMetric metric() const override { return metric_; }
  std::string_view model_id() const override { return kModelId; }
  EmbeddingResult embed_passages_interruptible(std::span<const std::string_view> texts,
                                               CancelFlag flag) const override;
  EmbeddingResult embed_queries_interruptible(std::span<const std::string_view> texts,
                                              CancelFlag flag) const override;

 private:
  std::uint64_t dim_;
  DistanceMetric metric_;
};

// The raw term counts of each text over `dim` buckets.
EmbeddingResult mock_embed_texts(std::uint64_t dim, std::span<const std::string_view> texts,
                                 CancelFlag flag);

std::uint64_t fnv1a64(std::string_view bytes);

}  // namespace keldorn::mem
