// One batch as the encoder takes it: B sequences padded on the right to the width W of
// the longest, as three row-major B x W arrays (token ids, token type ids, and the
// attention mask as f32). Padding is id 0, type 0, mask 0.0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-mem/models/tokenizer/tokenizer.h"

namespace keldorn::mem::encoder {

struct EncoderInput {
  std::size_t rows = 0;
  std::size_t width = 0;
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> type_ids;
  std::vector<float> mask;
};

// The encodings at `positions`, in that order, one row each. The encoders refuse a
// batch of width 0 (no sequence holds a token).
EncoderInput batch_input(std::span<const Encoding> encodings,
                         std::span<const std::size_t> positions);

// Positions 0..n-1 sorted stably by ascending token count, so that a batch is padded
// only to its own longest sequence and equal counts keep their input order.
std::vector<std::size_t> token_count_order(std::span<const Encoding> encodings);

}  // namespace keldorn::mem::encoder
