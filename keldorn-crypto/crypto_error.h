// The error of the cryptographic primitives. The key file and page layers translate it
// into their own storage error kinds; here it only says which primitive failed and why.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <string>

namespace keldorn::crypto {

enum class CryptoErrorKind {
  // A wrapped key failed its integrity check (wrong key-encryption key or tampering).
  KeyUnwrapFailed,
  // A key, IV, buffer or parameter has a length the primitive does not accept.
  InvalidLength,
  // Argon2 refused its parameters or could not run.
  Argon2Failed,
  // Memory for the computation could not be had.
  OutOfMemory,
  // The OpenSSL library reported a failure.
  Library,
};

class CryptoError {
 public:
  CryptoError(CryptoErrorKind kind, std::string message)
      : kind_(kind), message_(std::move(message)) {}

  CryptoErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  CryptoErrorKind kind_;
  std::string message_;
};

template <typename T>
using CryptoResult = std::expected<T, CryptoError>;

// The newest OpenSSL error text, prefixed by what was being done.
CryptoError openssl_error(std::string_view what);

}  // namespace keldorn::crypto

template <>
struct fmt::formatter<keldorn::crypto::CryptoError> : fmt::formatter<std::string_view> {
  auto format(const keldorn::crypto::CryptoError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
