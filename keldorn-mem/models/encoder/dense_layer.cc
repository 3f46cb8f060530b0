/*
 * Builds dense layers from named tensors and applies them to a matrix, one row per input. Weights
 * are stored as outputs by inputs, a layout that loading, apply and the encoder's direct products
 * all share.
 */
#include "keldorn-mem/models/encoder/dense_layer.h"

#include <fmt/format.h>

#include "keldorn-mem/models/encoder/gemm.h"
#include "keldorn-mem/models/encoder/parallel_rows.h"

namespace keldorn::mem::encoder {

Matrix matrix_of(Tensor tensor) {
  Matrix m;
  // A tensor without dimensions becomes one row, and dimensions after the first fold into columns:
  // shape {2, 3, 4} gives 2 rows of 12. Zero rows skip the division.
  m.rows = tensor.shape.empty() ? 1 : tensor.shape[0];
  m.cols = m.rows == 0 ? 0 : tensor.values.size() / m.rows;
  m.values = std::move(tensor.values);
  return m;
}

Matrix DenseLayer::apply(const Matrix& x, Activation act) const {
  Matrix y = Matrix::uninitialized(x.rows, outputs());
  parallel_rows(x.rows, 64, [&](std::size_t begin, std::size_t end) {
    // x must have inputs() columns, which is not checked here.
    gemm_a_bt(end - begin, outputs(), inputs(), 1.0f, x.row(begin), x.cols, weight.values.data(),
              inputs(), 0.0f, y.row(begin), y.cols);
    bias_activation(y.row(begin), end - begin, y.cols, bias.data(), act);
  });
  return y;
}

std::expected<DenseLayer, std::string> load_dense_layer(const WeightSource& source,
                                                        std::string_view name,
                                                        std::uint64_t outputs,
                                                        std::uint64_t inputs) {
  auto weight = source.get(fmt::format("{}.weight", name), {outputs, inputs});
  if (!weight) return std::unexpected(weight.error());
  auto bias = source.get(fmt::format("{}.bias", name), {outputs});
  if (!bias) return std::unexpected(bias.error());
  return DenseLayer{matrix_of(std::move(*weight)), std::move(bias->values)};
}

}  // namespace keldorn::mem::encoder
