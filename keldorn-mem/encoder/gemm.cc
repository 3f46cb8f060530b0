/*
 * Forwards both products to cblas_sgemm once the thread setting is in place; the two differ only
 * in whether b is read transposed.
 */
#include "keldorn-mem/encoder/gemm.h"

#include <cblas.h>

#include <mutex>

namespace keldorn::mem::encoder {

void use_single_threaded_blas() {
  static std::once_flag once;
  // Concurrent first callers wait in call_once until the setting is made, so none of them reaches
  // its product ahead of it.
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

void gemm_a_bt(std::size_t m, std::size_t n, std::size_t k, float alpha, const float* a,
               std::size_t lda, const float* b, std::size_t ldb, float beta, float* c,
               std::size_t ldc) {
  use_single_threaded_blas();
  // With b transposed its stored rows are k long, so ldb must be at least k; in gemm_a_b they are
  // n long.
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m), static_cast<int>(n),
              static_cast<int>(k), alpha, a, static_cast<int>(lda), b, static_cast<int>(ldb), beta,
              c, static_cast<int>(ldc));
}

void gemm_a_b(std::size_t m, std::size_t n, std::size_t k, float alpha, const float* a,
              std::size_t lda, const float* b, std::size_t ldb, float beta, float* c,
              std::size_t ldc) {
  use_single_threaded_blas();
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(m), static_cast<int>(n),
              static_cast<int>(k), alpha, a, static_cast<int>(lda), b, static_cast<int>(ldb), beta,
              c, static_cast<int>(ldc));
}

}  // namespace keldorn::mem::encoder
