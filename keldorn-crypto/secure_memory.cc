#include "keldorn-crypto/secure_memory.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace keldorn::crypto {

void secure_wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::size_t n = std::min(a.size(), b.size());
  bool same_bytes = n == 0 || CRYPTO_memcmp(a.data(), b.data(), n) == 0;
  return same_bytes & (a.size() == b.size());
}

}  // namespace keldorn::crypto
