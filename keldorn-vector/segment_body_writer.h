// Writes the persisted body of an index: its seven sections in order, each payload
// hashed. Only tests and benchmarks persist segments; the product reads them.
#pragma once

#include <cstdint>
#include <vector>

#include "keldorn-vector/ann_index.h"

namespace keldorn::vector {

std::vector<std::uint8_t> encode_segment_body(const AnnIndex& index);

}  // namespace keldorn::vector
