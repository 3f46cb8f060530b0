// A dense layer as the checkpoints store it: the weight output-major (outputs x inputs)
// and one bias per output, computing x * weight^T + bias. Immutable once loaded.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mem/models/encoder/kernels.h"
#include "keldorn-mem/models/encoder/matrix.h"
#include "keldorn-mem/models/weight_source.h"

namespace keldorn::mem::encoder {

struct DenseLayer {
  Matrix weight;
  FloatBuffer bias;

  std::size_t inputs() const { return weight.cols; }
  std::size_t outputs() const { return weight.rows; }
  // act(x * weight^T + bias) for the rows of x, which has inputs() columns.
  Matrix apply(const Matrix& x, Activation act = Activation::Identity) const;
};

// `name`.weight (outputs x inputs) and `name`.bias (outputs), shapes checked.
std::expected<DenseLayer, std::string> load_dense_layer(const WeightSource& source,
                                                        std::string_view name,
                                                        std::uint64_t outputs,
                                                        std::uint64_t inputs);

// A stored tensor of any rank as a matrix of its first axis by the rest.
Matrix matrix_of(Tensor tensor);

}  // namespace keldorn::mem::encoder
