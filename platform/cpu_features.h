// CPU feature detection. Queried once per process; vector and AES code paths are
// chosen from it at run time so the binary still runs on processors without them.
#pragma once

namespace keldorn::platform {

struct CpuFeatures {
  bool aes_ni = false;
  bool sse41 = false;
  bool avx2 = false;
  bool fma = false;
  bool avx512f = false;
  bool avx512vl = false;
};

// Detected once on first use; later calls return the same record.
const CpuFeatures& cpu_features();

}  // namespace keldorn::platform
