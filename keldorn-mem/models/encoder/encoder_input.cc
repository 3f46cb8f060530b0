/*
 * Copies variable-length encodings into zero-filled, right-padded batch arrays, and sorts encoding
 * positions by token count. Slices of that order can serve as the positions of a batch, which puts
 * sequences of similar length together.
 */
#include "keldorn-mem/models/encoder/encoder_input.h"

#include <algorithm>
#include <numeric>

namespace keldorn::mem::encoder {

EncoderInput batch_input(std::span<const Encoding> encodings,
                         std::span<const std::size_t> positions) {
  EncoderInput in;
  in.rows = positions.size();
  for (std::size_t p : positions) in.width = std::max(in.width, encodings[p].ids.size());
  // Filling with zeros first makes the padding: lengths 2 and 4 give width 4, and row 0 keeps
  // zeros in slots 2 and 3.
  in.ids.assign(in.rows * in.width, 0);
  in.type_ids.assign(in.rows * in.width, 0);
  in.mask.assign(in.rows * in.width, 0.0f);
  for (std::size_t r = 0; r < in.rows; ++r) {
    const Encoding& e = encodings[positions[r]];
    const std::size_t base = r * in.width;
    std::copy(e.ids.begin(), e.ids.end(), in.ids.begin() + base);
    std::copy(e.type_ids.begin(), e.type_ids.end(), in.type_ids.begin() + base);
    for (std::size_t s = 0; s < e.attention_mask.size(); ++s)
      in.mask[base + s] = static_cast<float>(e.attention_mask[s]);
  }
  return in;
}

std::vector<std::size_t> token_count_order(std::span<const Encoding> encodings) {
  std::vector<std::size_t> order(encodings.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return encodings[a].ids.size() < encodings[b].ids.size();
  });
  return order;
}

}  // namespace keldorn::mem::encoder
