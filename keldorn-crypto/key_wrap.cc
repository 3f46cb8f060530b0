/*
 * Wraps and unwraps keys as RFC 3394 lays down, by two routes that give the same bytes. The
 * wrapper and unwrapper classes set up an ECB context once and run the six passes themselves,
 * while the one-shot unwrap leaves the steps to EVP's own wrap mode; the one-shot wrap goes
 * through a temporary wrapper. Lengths are checked before any key byte is processed. Buffers that
 * held key material are cleansed, or wipe themselves, on success and failure alike.
 */
#include "keldorn-crypto/key_wrap.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

namespace keldorn::crypto {

namespace {

CryptoResult<void> check_kek(std::span<const std::uint8_t> kek) {
  if (kek.size() == 32) return {};
  return std::unexpected(
      CryptoError(CryptoErrorKind::InvalidLength,
                  fmt::format("key-encryption key must be 32 bytes, got {}", kek.size())));
}

CryptoResult<CipherContext> wrap_context(std::span<const std::uint8_t> kek, bool encrypt) {
  if (auto checked = check_kek(kek); !checked) return std::unexpected(checked.error());
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(openssl_error("key wrap context allocation"));
  // The wrap modes are refused by EVP unless this flag says the caller knows them.
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  // The null IV selects the default A6 value, the same one the hand-run steps start from and
  // check.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_wrap(), nullptr, kek.data(), nullptr,
                        encrypt ? 1 : 0) != 1) {
    return std::unexpected(openssl_error("key wrap setup"));
  }
  return ctx;
}

// RFC 3394 works on 8-byte blocks and needs at least two of them. So 16, 24 and 32 pass, while 8
// and 20 fail. The cap also keeps the single-key size casts to int in range.
bool valid_key_length(std::size_t n) {
  return n >= 16 && n % 8 == 0 && n <= 4096;
}

CryptoResult<void> check_wrappable(std::span<const std::uint8_t> key) {
  if (valid_key_length(key.size())) return {};
  return std::unexpected(CryptoError(CryptoErrorKind::InvalidLength,
                                     fmt::format("cannot wrap a key of {} bytes", key.size())));
}

CryptoResult<void> check_unwrappable(std::span<const std::uint8_t> wrapped) {
  // Testing for 24 bytes first keeps the subtraction from wrapping around on a short input. A
  // 40-byte input passes as a 32-byte key plus its integrity value.
  if (wrapped.size() >= 24 && valid_key_length(wrapped.size() - 8)) return {};
  return std::unexpected(CryptoError(CryptoErrorKind::InvalidLength,
                                     fmt::format("cannot unwrap {} bytes", wrapped.size())));
}

// The steps of RFC 3394 over single blocks of an ECB context: OpenSSL's wrap mode runs
// its table-based AES a block at a time, while ECB blocks go through the processor's
// AES instructions. The bytes are the same.
CryptoResult<CipherContext> ecb_context(std::span<const std::uint8_t> kek, bool encrypt) {
  if (auto checked = check_kek(kek); !checked) return std::unexpected(checked.error());
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(openssl_error("key wrap context allocation"));
  // With padding off, every update emits all its blocks at once. Otherwise decryption would hold
  // back the last block and the length check after it would fail. No final call is needed either,
  // so one context serves wrap after wrap.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, kek.data(), nullptr,
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return std::unexpected(openssl_error("key wrap setup"));
  }
  return ctx;
}

}  // namespace

void CipherContextFree::operator()(evp_cipher_ctx_st* ctx) const {
  EVP_CIPHER_CTX_free(ctx);
}

CryptoResult<Aes256KeyWrapper> Aes256KeyWrapper::create(std::span<const std::uint8_t> kek) {
  auto ctx = ecb_context(kek, true);
  if (!ctx) return std::unexpected(std::move(ctx.error()));
  return Aes256KeyWrapper(std::move(*ctx));
}

CryptoResult<std::vector<std::uint8_t>> Aes256KeyWrapper::wrap(std::span<const std::uint8_t> key) {
  // A batch of one. An empty key is refused by wrap_each, on its length.
  std::vector<std::uint8_t> out(key.size() + 8);
  if (auto wrapped = wrap_each(key, key.size(), out); !wrapped) {
    return std::unexpected(std::move(wrapped.error()));
  }
  return out;
}

CryptoResult<void> Aes256KeyWrapper::wrap_each(std::span<const std::uint8_t> keys,
                                               std::size_t key_size, std::span<std::uint8_t> out) {
  // This must come first, because key_size is the divisor below and may be zero.
  if (!valid_key_length(key_size)) {
    return std::unexpected(CryptoError(CryptoErrorKind::InvalidLength,
                                       fmt::format("cannot wrap a key of {} bytes", key_size)));
  }
  const std::size_t count = keys.size() / key_size;
  const std::size_t wrapped_size = key_size + 8;
  // `out` must fit exactly: three 32-byte keys are 96 bytes in and 120 out. The last bound keeps
  // 16 * count, the length passed to EVP, within an int.
  if (keys.size() % key_size != 0 || out.size() != count * wrapped_size ||
      count > static_cast<std::size_t>(INT_MAX) / 16) {
    return std::unexpected(CryptoError(CryptoErrorKind::InvalidLength,
                                       fmt::format("cannot wrap {} bytes of {}-byte keys into {}",
                                                   keys.size(), key_size, out.size())));
  }
  if (count == 0) return {};
  EVP_CIPHER_CTX* cipher = cipher_.get();
  const std::size_t n = key_size / 8;
  // Each key's register A and blocks R[1..n] live in its own place in `out` from the
  // start, so no other buffer ever holds a whole key.
  for (std::size_t k = 0; k < count; ++k) {
    std::uint8_t* wrapped = out.data() + k * wrapped_size;
    // The register starts at the value that unwrapping expects to find again. `keys` and `out`
    // must not overlap, since this fill would overwrite key bytes not yet copied.
    std::fill_n(wrapped, 8, std::uint8_t{0xA6});
    std::copy_n(keys.data() + k * key_size, key_size, wrapped + 8);
  }
  // One AES block a key per step: ECB encrypts the blocks of all keys independently.
  std::vector<std::uint8_t> blocks(16 * count);
  bool failed = false;
  // Each step needs the register left by the step before, so the steps of one key cannot be
  // merged; only different keys can share a call. A 32-byte key has n = 4 and takes 24 steps,
  // hence 24 cipher calls whatever the count.
  for (std::size_t j = 0; j < 6 && !failed; ++j) {
    for (std::size_t i = 1; i <= n; ++i) {
      for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* wrapped = out.data() + k * wrapped_size;
        std::copy_n(wrapped, 8, blocks.data() + 16 * k);
        std::copy_n(wrapped + 8 * i, 8, blocks.data() + 16 * k + 8);
      }
      int length = 0;
      if (EVP_EncryptUpdate(cipher, blocks.data(), &length, blocks.data(),
                            static_cast<int>(blocks.size())) != 1 ||
          length != static_cast<int>(blocks.size())) {
        failed = true;
        break;
      }
      // The step number runs on across passes: with n = 4, j = 1 and i = 2 it is 6. It is XORed in
      // big-endian order, so for a 32-byte key only the register's last byte is affected.
      const std::uint64_t t = n * j + i;
      for (std::size_t k = 0; k < count; ++k) {
        std::uint8_t* wrapped = out.data() + k * wrapped_size;
        const std::uint8_t* block = blocks.data() + 16 * k;
        for (int b = 0; b < 8; ++b) {
          wrapped[b] = block[b] ^ static_cast<std::uint8_t>(t >> (56 - 8 * b));
        }
        std::copy_n(block + 8, 8, wrapped + 8 * i);
      }
    }
  }
  // Done on both outcomes, because a step that fails can leave key blocks here.
  OPENSSL_cleanse(blocks.data(), blocks.size());
  if (failed) {
    // Half-wrapped bytes still carry the keys.
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(openssl_error("key wrap"));
  }
  return {};
}

CryptoResult<std::vector<std::uint8_t>> aes256_wrap_key(std::span<const std::uint8_t> kek,
                                                        std::span<const std::uint8_t> key) {
  // A bad key length is reported before any cipher is set up.
  if (auto checked = check_wrappable(key); !checked) return std::unexpected(checked.error());
  auto wrapper = Aes256KeyWrapper::create(kek);
  if (!wrapper) return std::unexpected(std::move(wrapper.error()));
  return wrapper->wrap(key);
}

CryptoResult<Aes256KeyUnwrapper> Aes256KeyUnwrapper::create(std::span<const std::uint8_t> kek) {
  auto ctx = ecb_context(kek, false);
  if (!ctx) return std::unexpected(std::move(ctx.error()));
  return Aes256KeyUnwrapper(std::move(*ctx));
}

CryptoResult<SecretBuffer> Aes256KeyUnwrapper::unwrap(std::span<const std::uint8_t> wrapped) {
  if (auto checked = check_unwrappable(wrapped); !checked) {
    return std::unexpected(checked.error());
  }
  EVP_CIPHER_CTX* cipher = cipher_.get();
  // One of the 8-byte blocks is the integrity register, so 40 bytes give n = 4.
  const std::size_t n = wrapped.size() / 8 - 1;
  // The key's blocks are worked on in a wiping buffer from the start; the integrity
  // register lives beside them and is cleansed with the block.
  auto key = SecretBuffer::zeros(wrapped.size() - 8);
  std::array<std::uint8_t, 8> a{};
  std::copy_n(wrapped.begin(), 8, a.begin());
  std::copy(wrapped.begin() + 8, wrapped.end(), key.data());
  std::array<std::uint8_t, 16> block{};
  bool failed = false;
  // The wrap's steps in reverse: for a 32-byte key t falls from 24 to 1. The test on j comes
  // before its decrement, so the body sees 5 down to 0 and never a wrapped value.
  for (std::size_t j = 6; j-- > 0 && !failed;) {
    for (std::size_t i = n; i >= 1; --i) {
      const std::uint64_t t = n * j + i;
      // The wrap XORs the step number after encrypting, so here it comes off before decrypting.
      for (int b = 0; b < 8; ++b) {
        block[static_cast<std::size_t>(b)] =
            a[static_cast<std::size_t>(b)] ^ static_cast<std::uint8_t>(t >> (56 - 8 * b));
      }
      // Block i sits at 8 * (i - 1) because this buffer, unlike the wrap's output, has no register
      // in front.
      std::copy_n(key.data() + 8 * (i - 1), 8, block.begin() + 8);
      int length = 0;
      if (EVP_DecryptUpdate(cipher, block.data(), &length, block.data(), 16) != 1 || length != 16) {
        failed = true;
        break;
      }
      std::copy_n(block.begin(), 8, a.begin());
      std::copy_n(block.begin() + 8, 8, key.data() + 8 * (i - 1));
    }
  }
  OPENSSL_cleanse(block.data(), block.size());
  if (failed) {
    OPENSSL_cleanse(a.data(), a.size());
    return std::unexpected(openssl_error("key unwrap"));
  }
  static constexpr std::array<std::uint8_t, 8> kIntegrity = {0xA6, 0xA6, 0xA6, 0xA6,
                                                             0xA6, 0xA6, 0xA6, 0xA6};
  // A wrong key-encryption key or a changed input byte leaves something else in the register. The
  // early return then drops `key`, which wipes itself.
  const bool intact = CRYPTO_memcmp(a.data(), kIntegrity.data(), a.size()) == 0;
  OPENSSL_cleanse(a.data(), a.size());
  if (!intact) {
    return std::unexpected(CryptoError(CryptoErrorKind::KeyUnwrapFailed, "key unwrap failed"));
  }
  return key;
}

CryptoResult<SecretBuffer> aes256_unwrap_key(std::span<const std::uint8_t> kek,
                                             std::span<const std::uint8_t> wrapped) {
  if (auto checked = check_unwrappable(wrapped); !checked) {
    return std::unexpected(checked.error());
  }
  auto ctx = wrap_context(kek, false);
  if (!ctx) return std::unexpected(ctx.error());
  // OpenSSL writes the whole unwrapped block before it checks the integrity value, so
  // the output lives in a wiping buffer from the start.
  auto key = SecretBuffer::zeros(wrapped.size());
  int n = 0;
  // EVP reports a failed integrity check as a failed update, so this branch returns
  // KeyUnwrapFailed, while setup errors keep their own kind. The buffer is 8 bytes longer than the
  // key and is cut down afterwards, from 40 to 32 for a 32-byte key.
  if (EVP_CipherUpdate(ctx->get(), key.data(), &n, wrapped.data(),
                       static_cast<int>(wrapped.size())) != 1 ||
      static_cast<std::size_t>(n) != wrapped.size() - 8) {
    return std::unexpected(CryptoError(CryptoErrorKind::KeyUnwrapFailed, "key unwrap failed"));
  }
  (void)key.resize(static_cast<std::size_t>(n));
  return key;
}

}  // namespace keldorn::crypto
