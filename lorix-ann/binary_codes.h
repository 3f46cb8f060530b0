// 1-bit codes: one bit per dimension, the sign of the vector after a fixed random sign
// flip and a blockwise Walsh-Hadamard transform. Bit i of a point's code is bit i mod 64
// of its word i / 64; bits at or beyond dim are zero. Indexes without code words still
// carry the signs, code_words and block_size of their dimension.
#pragma once

#include <cstdint>
#include <span>

#include "lorix-ann/lorix_error.h"
#include "lorix-ann/wiped_buffer.h"

namespace keldorn::lorix_ann {

struct BinaryCodes {
  WipedVector<std::uint64_t> words;  // point-major, code_words per point
  VectorData signs;                  // +1 or -1 per dimension
  std::uint64_t code_words = 0;
  std::uint64_t block_size = 0;

  std::uint64_t point_count() const { return code_words == 0 ? 0 : words.size() / code_words; }
};

// ceil(dim / 64) and the largest power of two dividing dim.
std::uint64_t code_words_for(std::uint64_t dim);
std::uint64_t block_size_for(std::uint64_t dim);

// The same signs for every index of a dimension, from a fixed 32-byte generator seed.
LorixResult<VectorData> random_signs(std::uint64_t dim);
LorixResult<BinaryCodes> empty_binary_codes(std::uint64_t dim);

// Encodes one vector into `words` (code_words of them, zeroed by the caller).
LorixStatus encode_binary(std::span<const float> vector, std::span<const float> signs,
                          std::uint64_t block_size, std::span<std::uint64_t> words);

// Codes for every point of a flat n x dim array; the points are encoded in parallel on
// the current task arena.
LorixResult<BinaryCodes> build_binary_codes(std::span<const float> vectors, std::uint64_t dim);

LorixResult<BinaryCodes> binary_codes_from_parts(WipedVector<std::uint64_t> words,
                                                 std::uint64_t code_words, VectorData signs,
                                                 std::uint64_t block_size);

// Same words, code_words, block_size and numerically equal signs.
bool same_binary_codes(const BinaryCodes& a, const BinaryCodes& b);

}  // namespace keldorn::lorix_ann
