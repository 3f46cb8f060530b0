// The tensor type of the encoder: a row-major f32 matrix that owns its values. Higher
// ranks are matrices by convention: hidden states of B sequences of W positions are
// B*W rows of H columns, sequence b's position s at row b*W + s.
#pragma once

#include <cstddef>
#include <vector>

namespace keldorn::mem::encoder {

struct Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<float> values;

  Matrix() = default;
  Matrix(std::size_t r, std::size_t c) : rows(r), cols(c), values(r * c) {}

  float* row(std::size_t i) { return values.data() + i * cols; }
  const float* row(std::size_t i) const { return values.data() + i * cols; }
};

}  // namespace keldorn::mem::encoder
