// AES-256 key wrap and unwrap (RFC 3394, default IV A6A6A6A6A6A6A6A6). The wrapped
// form is 8 bytes longer than the key; unwrapping checks the integrity value in
// constant time and hands the key back only in a wiping buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "keldorn-crypto/crypto_error.h"
#include "keldorn-crypto/secret_buffer.h"

namespace keldorn::crypto {

// `key` must be a multiple of 8 bytes, at least 16; `kek` 32 bytes.
CryptoResult<std::vector<std::uint8_t>> aes256_wrap_key(std::span<const std::uint8_t> kek,
                                                        std::span<const std::uint8_t> key);

// One key-encryption key set up once for many wraps, each as aes256_wrap_key gives it:
// a batch wraps a thousand keys under one atom wrap key. The cipher context holds the
// key schedule until the object goes, and EVP cleanses it then. One thread at a time.
class Aes256KeyWrapper {
 public:
  static CryptoResult<Aes256KeyWrapper> create(std::span<const std::uint8_t> kek);
  ~Aes256KeyWrapper();
  Aes256KeyWrapper(Aes256KeyWrapper&&) noexcept;
  Aes256KeyWrapper& operator=(Aes256KeyWrapper&&) noexcept;

  CryptoResult<std::vector<std::uint8_t>> wrap(std::span<const std::uint8_t> key);

 private:
  struct Ctx;
  explicit Aes256KeyWrapper(std::unique_ptr<Ctx> ctx);
  std::unique_ptr<Ctx> ctx_;
};

// One key-encryption key set up once for many unwraps, each as aes256_unwrap_key gives
// it: a scan opens thousands of atom keys under one atom wrap key. The steps run over
// single blocks of an AES-256 ECB decryption context, which uses the processor's AES
// instructions. The context holds the key schedule until the object goes, and EVP
// cleanses it then. One thread at a time.
class Aes256KeyUnwrapper {
 public:
  static CryptoResult<Aes256KeyUnwrapper> create(std::span<const std::uint8_t> kek);
  ~Aes256KeyUnwrapper();
  Aes256KeyUnwrapper(Aes256KeyUnwrapper&&) noexcept;
  Aes256KeyUnwrapper& operator=(Aes256KeyUnwrapper&&) noexcept;

  // Fails with KeyUnwrapFailed when the integrity check fails.
  CryptoResult<SecretBuffer> unwrap(std::span<const std::uint8_t> wrapped);

 private:
  struct Ctx;
  explicit Aes256KeyUnwrapper(std::unique_ptr<Ctx> ctx);
  std::unique_ptr<Ctx> ctx_;
};

// Fails with KeyUnwrapFailed when the integrity check fails.
CryptoResult<SecretBuffer> aes256_unwrap_key(std::span<const std::uint8_t> kek,
                                             std::span<const std::uint8_t> wrapped);

}  // namespace keldorn::crypto
