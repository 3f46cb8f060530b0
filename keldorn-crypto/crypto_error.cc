/*
 * Turns a pending OpenSSL error into a Library error and empties the thread's error queue, so a
 * later failure cannot report stale entries.
 */
#include "keldorn-crypto/crypto_error.h"

#include <openssl/err.h>

namespace keldorn::crypto {

CryptoError openssl_error(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return CryptoError(CryptoErrorKind::Library, fmt::format("{} failed", what));
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return CryptoError(CryptoErrorKind::Library, fmt::format("{} failed: {}", what, buf));
}

}  // namespace keldorn::crypto
