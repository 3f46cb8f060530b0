// From the hidden states of a batch (B sequences of W positions, one row each) to one
// vector per sequence: the mask-weighted mean of its positions or its first position's
// state, and scaling to unit length. All f32; the clamps are lower bounds only.
#pragma once

#include <cstddef>
#include <span>

#include "keldorn-mem/models/encoder/matrix.h"

namespace keldorn::mem::encoder {

// Row b = (sum over s of S[b, s] * M[b, s]) / max(sum over s of M[b, s], 1e-9): padding
// (mask 0) adds nothing to the sum and nothing to the count.
Matrix mean_pool(const Matrix& states, std::size_t width, std::span<const float> mask);

// Row b = S[b, 0]; the mask is not read.
Matrix first_position(const Matrix& states, std::size_t width);

// Each row divided by max(its Euclidean length, 1e-12): a zero row stays zero.
void normalize_rows(Matrix& rows);

}  // namespace keldorn::mem::encoder
