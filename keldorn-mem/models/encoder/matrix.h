// The tensor type of the encoder: a row-major f32 matrix that owns its values. Higher
// ranks are matrices by convention: hidden states of B sequences of W positions are
// B*W rows of H columns, sequence b's position s at row b*W + s.
#pragma once

#include <cstddef>

#include "keldorn-mem/models/byte_buffer.h"

namespace keldorn::mem::encoder {

struct Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  FloatBuffer values;

  Matrix() = default;
  // Zero-filled.
  Matrix(std::size_t r, std::size_t c) : rows(r), cols(c), values(r * c, 0.0f) {}
  // Left unset, for a result that is written whole at once.
  static Matrix uninitialized(std::size_t r, std::size_t c) {
    Matrix m;
    m.rows = r;
    m.cols = c;
    m.values.resize(r * c);
    return m;
  }

  float* row(std::size_t i) { return values.data() + i * cols; }
  const float* row(std::size_t i) const { return values.data() + i * cols; }
};

}  // namespace keldorn::mem::encoder
