#include "keldorn-mcp/main/openblas_pool.h"

// Exported by OpenBLAS's threaded builds, which call it themselves around fork; a
// single-threaded build has no pool and no such function.
extern "C" int blas_thread_shutdown_(void) __attribute__((weak));

namespace keldorn::mcp {

void stop_openblas_pool() {
  if (blas_thread_shutdown_ != nullptr) blas_thread_shutdown_();
}

}  // namespace keldorn::mcp
