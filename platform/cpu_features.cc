#include "platform/cpu_features.h"

namespace keldorn::platform {

namespace {

CpuFeatures detect() {
  CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  f.aes_ni = __builtin_cpu_supports("aes");
  f.sse41 = __builtin_cpu_supports("sse4.1");
  // __builtin_cpu_supports checks that the OS saves the wider registers too.
  f.avx2 = __builtin_cpu_supports("avx2");
  f.fma = __builtin_cpu_supports("fma");
  f.avx512f = __builtin_cpu_supports("avx512f");
  f.avx512vl = __builtin_cpu_supports("avx512vl");
#endif
  return f;
}

}  // namespace

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = detect();
  return features;
}

}  // namespace keldorn::platform
