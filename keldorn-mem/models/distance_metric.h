// The metric an embedder's vectors are meant for, and that a region built on the
// embedder records. The codes are stored, so they never change.
#pragma once

#include <cstdint>
#include <string_view>

namespace keldorn::mem {

enum class DistanceMetric : std::uint8_t {
  Cosine = 0,
  L2 = 1,
  InnerProduct = 2,
};

constexpr std::string_view distance_metric_name(DistanceMetric metric) {
  switch (metric) {
    case DistanceMetric::Cosine:
      return "Cosine";
    case DistanceMetric::L2:
      return "L2";
    case DistanceMetric::InnerProduct:
      return "InnerProduct";
  }
  return "Cosine";
}

}  // namespace keldorn::mem
