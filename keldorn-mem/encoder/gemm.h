// Matrix products of the encoder, all through OpenBLAS cblas_sgemm on row-major f32
// operands with explicit leading dimensions, so that a head's columns inside a wider
// matrix are multiplied in place. OpenBLAS runs single-threaded (set once, before the
// first product): the encoder spreads its work over the process's oneTBB pool itself,
// and a BLAS thread team inside every pool task would oversubscribe the cores. Safe to
// call from any number of threads at once.
#pragma once

#include <cstddef>

namespace keldorn::mem::encoder {

// c[m x n] = alpha * a[m x k] * b[n x k]^T + beta * c: b is stored output-major, as a
// dense layer's weight is.
void gemm_a_bt(std::size_t m, std::size_t n, std::size_t k, float alpha, const float* a,
               std::size_t lda, const float* b, std::size_t ldb, float beta, float* c,
               std::size_t ldc);

// c[m x n] = alpha * a[m x k] * b[k x n] + beta * c.
void gemm_a_b(std::size_t m, std::size_t n, std::size_t k, float alpha, const float* a,
              std::size_t lda, const float* b, std::size_t ldb, float beta, float* c,
              std::size_t ldc);

// Makes OpenBLAS single-threaded; every product calls it, it acts once per process.
void use_single_threaded_blas();

}  // namespace keldorn::mem::encoder
