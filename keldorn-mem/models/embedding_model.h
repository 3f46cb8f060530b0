// How to run one embedding model: which encoder to build, how long a text may be,
// which prefixes go before queries and passages, how token states are pooled and
// whether vectors are scaled to unit length. The enumeration codes are hashed into
// the pipeline identity, so they never change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keldorn-mem/models/distance_metric.h"

namespace keldorn::mem {

enum class EncoderArchitecture : std::uint8_t { Bert = 0, ModernBert = 1 };

enum class Pooling : std::uint8_t { Cls = 0, Mean = 1 };

constexpr std::string_view pooling_name(Pooling pooling) {
  return pooling == Pooling::Cls ? "cls" : "mean";
}

// Exactly "cls" or "mean"; anything else is an unknown variant.
std::optional<Pooling> pooling_from_name(std::string_view text);

struct EmbeddingSpec {
  std::string model_id;
  std::optional<std::string> passage_prefix;
  std::optional<std::string> query_prefix;
  std::uint64_t max_length = 512;
  EncoderArchitecture architecture = EncoderArchitecture::Bert;
  Pooling pooling = Pooling::Mean;
  bool normalize = true;
  DistanceMetric metric = DistanceMetric::Cosine;

  bool operator==(const EmbeddingSpec&) const = default;
};

}  // namespace keldorn::mem
