/*
 * Reduces each sequence's hidden states to one vector and can scale such vectors to unit length.
 * Sequence b owns the rows from b * width up to (b + 1) * width, so with width 4 the second one
 * starts at row 4.
 */
#include "keldorn-mem/models/encoder/pooling.h"

#include <algorithm>
#include <cmath>

namespace keldorn::mem::encoder {

Matrix mean_pool(const Matrix& states, std::size_t width, std::span<const float> mask) {
  const std::size_t batch = width == 0 ? 0 : states.rows / width;
  Matrix out(batch, states.cols);
  for (std::size_t b = 0; b < batch; ++b) {
    float* v = out.row(b);
    float count = 0.0f;
    for (std::size_t s = 0; s < width; ++s) {
      const float m = mask[b * width + s];
      count += m;
      const float* row = states.row(b * width + s);
      for (std::size_t d = 0; d < states.cols; ++d) v[d] += row[d] * m;
    }
    // Values 2, 4, 9 under mask 1, 1, 0 give 6 / 2 = 3. An all-zero mask divides 0 by 1e-9 and
    // gives 0, where 0 / 0 would be NaN.
    const float divisor = std::max(count, 1e-9f);
    for (std::size_t d = 0; d < states.cols; ++d) v[d] /= divisor;
  }
  return out;
}

Matrix first_position(const Matrix& states, std::size_t width) {
  const std::size_t batch = width == 0 ? 0 : states.rows / width;
  Matrix out(batch, states.cols);
  for (std::size_t b = 0; b < batch; ++b)
    std::copy(states.row(b * width), states.row(b * width) + states.cols, out.row(b));
  return out;
}

void normalize_rows(Matrix& rows) {
  for (std::size_t r = 0; r < rows.rows; ++r) {
    float* v = rows.row(r);
    float sq = 0.0f;
    for (std::size_t d = 0; d < rows.cols; ++d) sq += v[d] * v[d];
    // A row (3, 4) has length 5 and becomes (0.6, 0.8).
    const float divisor = std::max(std::sqrt(sq), 1e-12f);
    for (std::size_t d = 0; d < rows.cols; ++d) v[d] /= divisor;
  }
}

}  // namespace keldorn::mem::encoder
