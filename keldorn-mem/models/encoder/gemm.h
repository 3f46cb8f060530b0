// Matrix products of the encoder, all through OpenBLAS cblas_sgemm on row-major f32
// operands with explicit leading dimensions, so that a head's columns inside a wider
// matrix are multiplied in place. OpenBLAS is opened here on first use rather than
// linked, so that a server with no model to run never loads it nor starts the thread
// pool its constructor brings up; once opened it runs single-threaded: the encoder
// spreads its work over the process's oneTBB pool itself, and a BLAS thread team inside
// every pool task would oversubscribe the cores. Safe to call from any number of threads
// at once.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace keldorn::mem::encoder {

// Opens OpenBLAS once per process, stops its thread pool and keeps it to one thread;
// the error names what could not be loaded, and is remembered. Every encoder build
// calls it, so a product, which relies on it, only ever runs after it succeeded.
std::expected<void, std::string> open_blas();

// c[m x n] = alpha * a[m x k] * b[n x k]^T + beta * c: b is stored output-major, as a
// dense layer's weight is.
void gemm_a_bt(std::size_t m, std::size_t n, std::size_t k, float alpha, const float* a,
               std::size_t lda, const float* b, std::size_t ldb, float beta, float* c,
               std::size_t ldc);

// c[m x n] = alpha * a[m x k] * b[k x n] + beta * c.
void gemm_a_b(std::size_t m, std::size_t n, std::size_t k, float alpha, const float* a,
              std::size_t lda, const float* b, std::size_t ldb, float beta, float* c,
              std::size_t ldc);

}  // namespace keldorn::mem::encoder
