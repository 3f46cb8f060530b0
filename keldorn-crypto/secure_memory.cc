#include "keldorn-crypto/secure_memory.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace keldorn::crypto {

void secure_wipe(void* data, std::size_t size) {
  if (data == nullptr || size == 0) return;
  // A full-width memset, then a barrier that claims to read the bytes so the stores are
  // never dropped as dead: OPENSSL_cleanse stores a word at a time, and the engine
  // wipes a key slot's kilobyte on every read of it.
  std::memset(data, 0, size);
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::size_t n = std::min(a.size(), b.size());
  bool same_bytes = n == 0 || CRYPTO_memcmp(a.data(), b.data(), n) == 0;
  return same_bytes & (a.size() == b.size());
}

}  // namespace keldorn::crypto
