// AES-256 key wrap and unwrap (RFC 3394, default IV A6A6A6A6A6A6A6A6). The wrapped
// form is 8 bytes longer than the key; unwrapping checks the integrity value in
// constant time and hands the key back only in a wiping buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "keldorn-crypto/crypto_error.h"
#include "keldorn-crypto/secret_buffer.h"

struct evp_cipher_ctx_st;

namespace keldorn::crypto {

// An OpenSSL cipher context, freed (and its key schedule cleansed) with its owner.
struct CipherContextFree {
  void operator()(evp_cipher_ctx_st* ctx) const;
};
using CipherContext = std::unique_ptr<evp_cipher_ctx_st, CipherContextFree>;

// `key` must be a multiple of 8 bytes, at least 16; `kek` 32 bytes.
CryptoResult<std::vector<std::uint8_t>> aes256_wrap_key(std::span<const std::uint8_t> kek,
                                                        std::span<const std::uint8_t> key);

// One key-encryption key set up once for many wraps, each as aes256_wrap_key gives it:
// a batch wraps a thousand keys under one atom wrap key. The cipher context holds the
// key schedule until the object goes, and EVP cleanses it then. One thread at a time.
class Aes256KeyWrapper {
 public:
  static CryptoResult<Aes256KeyWrapper> create(std::span<const std::uint8_t> kek);

  CryptoResult<std::vector<std::uint8_t>> wrap(std::span<const std::uint8_t> key);
  // Wraps the keys of `key_size` bytes laid end to end in `keys`, each as wrap() wraps
  // it, into `out` (key_size + 8 bytes a key, in order). The keys go through each step
  // of the wrap together, so one cipher call serves the whole run instead of one a key;
  // on failure `out` is cleansed.
  CryptoResult<void> wrap_each(std::span<const std::uint8_t> keys, std::size_t key_size,
                               std::span<std::uint8_t> out);

 private:
  explicit Aes256KeyWrapper(CipherContext cipher) : cipher_(std::move(cipher)) {}
  CipherContext cipher_;
};

// One key-encryption key set up once for many unwraps, each as aes256_unwrap_key gives
// it: a scan opens thousands of atom keys under one atom wrap key. The steps run over
// single blocks of an AES-256 ECB decryption context, which uses the processor's AES
// instructions. The context holds the key schedule until the object goes, and EVP
// cleanses it then. One thread at a time.
class Aes256KeyUnwrapper {
 public:
  static CryptoResult<Aes256KeyUnwrapper> create(std::span<const std::uint8_t> kek);

  // Fails with KeyUnwrapFailed when the integrity check fails.
  CryptoResult<SecretBuffer> unwrap(std::span<const std::uint8_t> wrapped);

 private:
  explicit Aes256KeyUnwrapper(CipherContext cipher) : cipher_(std::move(cipher)) {}
  CipherContext cipher_;
};

// Fails with KeyUnwrapFailed when the integrity check fails.
CryptoResult<SecretBuffer> aes256_unwrap_key(std::span<const std::uint8_t> kek,
                                             std::span<const std::uint8_t> wrapped);

}  // namespace keldorn::crypto
