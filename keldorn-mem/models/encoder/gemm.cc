/*
 * Loads OpenBLAS at run time and forwards two kinds of matrix product to its cblas_sgemm. The
 * first call that needs the library runs the load, and the outcome, function pointer or error
 * text, lives in one function-local static shared by all threads. Both products use that static
 * without handling an error, so open_blas has to succeed before either runs.
 */
#include "keldorn-mem/models/encoder/gemm.h"

#include <cblas.h>

#include <cassert>

#include "platform/shared_library.h"

namespace keldorn::mem::encoder {

namespace {

struct Blas {
  decltype(&cblas_sgemm) sgemm = nullptr;
};

std::expected<Blas, std::string> load_blas() {
  auto library = platform::SharedLibrary::open(KELDORN_OPENBLAS_SONAME);
  if (!library) return std::unexpected(library.error().message());
  Blas blas;
  decltype(&openblas_set_num_threads) set_num_threads = nullptr;
  // Both symbols are required, so a missing one ends the load with its message.
  for (auto bound : {library->bind("cblas_sgemm", blas.sgemm),
                     library->bind("openblas_set_num_threads", set_num_threads)}) {
    if (!bound) return std::unexpected(bound.error().message());
  }
  set_num_threads(1);
  // Only the threaded builds have a pool, which their constructor has just started.
  int (*shutdown_pool)() = nullptr;
  // A failed bind is no error here: a build without this symbol just skips the call.
  if (library->bind("blas_thread_shutdown_", shutdown_pool)) shutdown_pool();
  return blas;
}

const std::expected<Blas, std::string>& blas() {
  // Initialisation of a local static runs once even when threads race for it; latecomers wait for
  // the first load.
  static const std::expected<Blas, std::string> loaded = load_blas();
  return loaded;
}

}  // namespace

std::expected<void, std::string> open_blas() {
  if (!blas()) return std::unexpected(blas().error());
  return {};
}

void gemm_a_bt(std::size_t m, std::size_t n, std::size_t k, float alpha, const float* a,
               std::size_t lda, const float* b, std::size_t ldb, float beta, float* c,
               std::size_t ldc) {
  assert(blas() && "an encoder is built only after open_blas succeeded");
  // Sizes and strides are narrowed to int, so each must fit in one.
  blas()->sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m), static_cast<int>(n),
                static_cast<int>(k), alpha, a, static_cast<int>(lda), b, static_cast<int>(ldb),
                beta, c, static_cast<int>(ldc));
}

void gemm_a_b(std::size_t m, std::size_t n, std::size_t k, float alpha, const float* a,
              std::size_t lda, const float* b, std::size_t ldb, float beta, float* c,
              std::size_t ldc) {
  assert(blas() && "an encoder is built only after open_blas succeeded");
  blas()->sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(m), static_cast<int>(n),
                static_cast<int>(k), alpha, a, static_cast<int>(lda), b, static_cast<int>(ldb),
                beta, c, static_cast<int>(ldc));
}

}  // namespace keldorn::mem::encoder
