// The element-wise kernels of the encoder, over rows of row-major f32 matrices: bias
// with activation, bias with residual and layer normalisation, masked softmax. Each has
// an AVX2/FMA form and a portable one, chosen once from the CPU's features; the two
// agree to about 1e-7 relative (the AVX2 exp and erf are polynomial approximations).
// Pure functions of their arguments, safe from any thread on disjoint rows.
#pragma once

#include <cstddef>

namespace keldorn::mem::encoder {

enum class Activation {
  // The exact Gaussian error linear unit, 0.5 x (1 + erf(x / sqrt 2)).
  Gelu,
  // Its tanh approximation.
  GeluTanh,
  Relu,
  Tanh,
  Identity,
};

// y[r][c] = act(y[r][c] + bias[c]); bias may be null.
void bias_activation(float* y, std::size_t rows, std::size_t cols, const float* bias,
                     Activation act);

// y[r] = layer_norm(y[r] + bias + residual[r]) * gamma + beta, the variance biased (over
// cols) and eps inside the square root; bias and residual may be null.
void bias_residual_layer_norm(float* y, const float* residual, std::size_t rows, std::size_t cols,
                              const float* bias, const float* gamma, const float* beta, float eps);

// Each of `rows` rows (stride ld) of attention scores becomes softmax over the columns
// whose key_mask is non-zero; the others get weight 0. A row with no unmasked column is
// spread evenly over all of them, as the additive-mask form of the same softmax gives.
void masked_softmax(float* s, std::size_t rows, std::size_t cols, std::size_t ld,
                    const float* key_mask);

// One form of the three kernels; the functions above call the form this machine runs.
struct KernelForms {
  const char* name;
  void (*bias_activation)(float*, std::size_t, std::size_t, const float*, Activation);
  void (*bias_residual_layer_norm)(float*, const float*, std::size_t, std::size_t, const float*,
                                   const float*, const float*, float);
  void (*masked_softmax)(float*, std::size_t, std::size_t, std::size_t, const float*);
};

const KernelForms& portable_kernels();
// The AVX2/FMA form when the processor has both, else the portable one.
const KernelForms& machine_kernels();

}  // namespace keldorn::mem::encoder
