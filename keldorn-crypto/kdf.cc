#include "keldorn-crypto/kdf.h"

#include <argon2.h>
#include <openssl/evp.h>

#include <array>
#include <climits>

#include "keldorn-crypto/hmac_sha256.h"
#include "keldorn-crypto/secure_memory.h"
#include "platform/anonymous_memory.h"

namespace keldorn::crypto {

namespace {

// Argon2's blocks come straight from the kernel, in huge pages where it offers them:
// from the C library, the 19 MiB of the lightest preset are faulted in 4 KiB at a time,
// close to five thousand faults that cost more than a pass over the blocks. Fresh pages
// read as zero, as the derivation asks. libargon2 checks the pointer, not the result.
int allocate_argon2_blocks(std::uint8_t** memory, std::size_t bytes) {
  auto region = platform::map_anonymous_memory(bytes);
  *memory = region ? region->data() : nullptr;
  return region ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

// libargon2 wipes the blocks before it hands them back when its clear flag is set (the
// default); they are wiped here as well so that no build of the library returns them
// to the kernel unwiped.
void free_argon2_blocks(std::uint8_t* memory, std::size_t bytes) {
  secure_wipe(memory, bytes);
  platform::unmap_anonymous_memory({memory, bytes});
}

}  // namespace

SecretBuffer hkdf_sha256_extract(std::span<const std::uint8_t> salt,
                                 std::span<const std::uint8_t> ikm) {
  static constexpr std::array<std::uint8_t, kHmacSha256Size> kZeroSalt{};
  HmacSha256 h(salt.empty() ? std::span<const std::uint8_t>(kZeroSalt) : salt);
  h.update(ikm);
  HmacTag prk = h.finalize();
  auto out = SecretBuffer::from(prk);
  secure_wipe(prk);
  return out;
}

CryptoResult<SecretBuffer> hkdf_sha256_expand(std::span<const std::uint8_t> prk,
                                              std::span<const std::uint8_t> info,
                                              std::size_t length) {
  if (length > 255 * kHmacSha256Size) {
    return std::unexpected(
        CryptoError(CryptoErrorKind::InvalidLength,
                    fmt::format("HKDF output of {} bytes exceeds 8160", length)));
  }
  SecretBuffer out(length);
  const HmacSha256 keyed(prk);
  HmacTag t{};
  std::size_t t_len = 0;
  for (std::uint8_t counter = 1; out.size() < length; ++counter) {
    HmacSha256 h = keyed;
    h.update(std::span(t.data(), t_len));
    h.update(info);
    h.update(std::span(&counter, 1));
    t = h.finalize();
    t_len = t.size();
    std::size_t take = std::min(t.size(), length - out.size());
    (void)out.append(std::span(t.data(), take));
  }
  secure_wipe(t);
  return out;
}

CryptoResult<SecretBuffer> hkdf_sha256(std::span<const std::uint8_t> ikm,
                                       std::span<const std::uint8_t> salt,
                                       std::span<const std::uint8_t> info, std::size_t length) {
  SecretBuffer prk = hkdf_sha256_extract(salt, ikm);
  return hkdf_sha256_expand(prk.span(), info, length);
}

CryptoResult<SecretBuffer> pbkdf2_hmac_sha256(std::span<const std::uint8_t> password,
                                              std::span<const std::uint8_t> salt,
                                              std::uint32_t iterations, std::size_t length) {
  if (iterations == 0 || iterations > static_cast<std::uint32_t>(INT_MAX) || length == 0 ||
      length > static_cast<std::size_t>(INT_MAX) ||
      password.size() > static_cast<std::size_t>(INT_MAX) ||
      salt.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(
        CryptoError(CryptoErrorKind::InvalidLength, "invalid PBKDF2 parameters"));
  }
  auto out = SecretBuffer::zeros(length);
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()),
                        static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(length), out.data()) != 1) {
    return std::unexpected(openssl_error("PBKDF2-HMAC-SHA256"));
  }
  return out;
}

CryptoResult<SecretBuffer> argon2id(std::span<const std::uint8_t> password,
                                    std::span<const std::uint8_t> salt, const Argon2Params& params,
                                    std::size_t length, std::span<const std::uint8_t> secret,
                                    std::span<const std::uint8_t> associated_data) {
  auto out = SecretBuffer::zeros(length);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(length);
  // libargon2 takes non-const pointers but only reads these inputs.
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = secret.empty() ? nullptr : const_cast<std::uint8_t*>(secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = associated_data.empty() ? nullptr : const_cast<std::uint8_t*>(associated_data.data());
  ctx.adlen = static_cast<std::uint32_t>(associated_data.size());
  ctx.t_cost = params.time_cost;
  ctx.m_cost = params.memory_kib;
  ctx.lanes = params.lanes;
  ctx.threads = 1;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  ctx.allocate_cbk = allocate_argon2_blocks;
  ctx.free_cbk = free_argon2_blocks;
  int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    return std::unexpected(CryptoError(rc == ARGON2_MEMORY_ALLOCATION_ERROR
                                           ? CryptoErrorKind::OutOfMemory
                                           : CryptoErrorKind::Argon2Failed,
                                       fmt::format("Argon2 failed: {}", argon2_error_message(rc))));
  }
  return out;
}

}  // namespace keldorn::crypto
