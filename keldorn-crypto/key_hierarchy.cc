#include "keldorn-crypto/key_hierarchy.h"

#include <array>

#include "keldorn-crypto/hmac_sha256_midstate.h"
#include "keldorn-crypto/key_wrap.h"
#include "keldorn-crypto/secure_memory.h"

namespace keldorn::crypto {

namespace {

// The labels are part of the file format: every writer and reader of a database must
// use these exact bytes. All but the legacy one end in a version suffix.
constexpr std::string_view kDataKeyLabel = "keldorn-dek-v1";
constexpr std::string_view kMacKeyLabel = "keldorn-mac-key-v1";
constexpr std::string_view kAuditKeyLabel = "keldorn-audit-key-v1";
constexpr std::string_view kKeyFileMacKeyLabel = "keldorn-key-file-mac-key-v1";
constexpr std::string_view kLegacyKeyFileMacKeyLabel = "keldorn-keyfile-mac";
constexpr std::string_view kRegionWrapKeyLabel = "keldorn-region-wrap-v1";
constexpr std::string_view kRegionStoreMacKeyLabel = "keldorn-region-store-mac-v1";
constexpr std::string_view kAtomWrapKeyLabel = "keldorn-atom-wrap-v1";
constexpr std::string_view kIdentityMacKeyLabel = "keldorn-identity-mac-v1";
constexpr std::string_view kContentEncryptionKeyLabel = "keldorn-rck-enc-v1";
constexpr std::string_view kContentMacKeyLabel = "keldorn-rck-mac-v1";

static_assert(kDataKeyLabel.size() == 14);
static_assert(kMacKeyLabel.size() == 18);
static_assert(kAuditKeyLabel.size() == 20);
static_assert(kKeyFileMacKeyLabel.size() == 27);
static_assert(kLegacyKeyFileMacKeyLabel.size() == 19);
static_assert(kRegionWrapKeyLabel.size() == 22);
static_assert(kRegionStoreMacKeyLabel.size() == 27);
static_assert(kAtomWrapKeyLabel.size() == 20);
static_assert(kIdentityMacKeyLabel.size() == 23);
static_assert(kContentEncryptionKeyLabel.size() == 18);
static_assert(kContentMacKeyLabel.size() == 18);

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

StorageError crypto_failure(const CryptoError& e) {
  return StorageError::io(e.message());
}

StorageResult<SecretBuffer> unwrap(std::span<const std::uint8_t> wrapping_key,
                                   std::span<const std::uint8_t> wrapped) {
  auto key = aes256_unwrap_key(wrapping_key, wrapped);
  if (!key) {
    if (key.error().kind() == CryptoErrorKind::KeyUnwrapFailed) {
      return std::unexpected(StorageError::key_unwrap_failed());
    }
    return std::unexpected(crypto_failure(key.error()));
  }
  return std::move(*key);
}

// The two steps of HKDF-SHA256 with no salt and one block of output. The all-zero salt
// is the HMAC key of every extraction, so its keyed state is made once. It holds no
// secret and is never destroyed: sealing threads may still derive keys while the process
// runs its exit handlers.
HmacTag hkdf_extract(std::span<const std::uint8_t> parent) {
  static const HmacSha256Midstate& kZeroSalt =
      *new HmacSha256Midstate(std::array<std::uint8_t, kHmacSha256Size>{});
  return kZeroSalt.tag(parent);
}

SecretBuffer hkdf_expand_block(const HmacSha256Midstate& prk, std::string_view label) {
  // info = label, then the block counter 1: one block gives the 32 bytes.
  static constexpr std::uint8_t kFirstBlock = 0x01;
  const std::array<std::span<const std::uint8_t>, 2> info{bytes_of(label),
                                                          std::span(&kFirstBlock, 1)};
  HmacTag okm = prk.tag(info);
  auto key = SecretBuffer::from(okm);
  secure_wipe(okm);
  return key;
}

}  // namespace

SecretBuffer derive_subkey(std::span<const std::uint8_t> parent, std::string_view label) {
  HmacTag prk = hkdf_extract(parent);
  const HmacSha256Midstate expand(prk);
  secure_wipe(prk);
  return hkdf_expand_block(expand, label);
}

DataKeys derive_data_keys(std::span<const std::uint8_t> root_key) {
  return {derive_subkey(root_key, kDataKeyLabel), derive_subkey(root_key, kMacKeyLabel),
          derive_subkey(root_key, kAuditKeyLabel)};
}

RegionKeyPair derive_region_wrap_key(std::span<const std::uint8_t> root_key) {
  return {derive_subkey(root_key, kRegionWrapKeyLabel),
          derive_subkey(root_key, kRegionStoreMacKeyLabel)};
}

SecretBuffer derive_keyfile_mac_key(std::span<const std::uint8_t> mac_key) {
  return derive_subkey(mac_key, kKeyFileMacKeyLabel);
}

SecretBuffer derive_legacy_keyfile_mac_key(std::span<const std::uint8_t> key_encryption_key) {
  return derive_subkey(key_encryption_key, kLegacyKeyFileMacKeyLabel);
}

SecretBuffer derive_atom_keys(std::span<const std::uint8_t> region_key) {
  return derive_subkey(region_key, kAtomWrapKeyLabel);
}

SecretBuffer derive_identity_keys(std::span<const std::uint8_t> region_key) {
  return derive_subkey(region_key, kIdentityMacKeyLabel);
}

ContentKeys derive_rck_keys(std::span<const std::uint8_t> content_key) {
  // derive_subkey twice, with the one extraction both share done once: every sealed
  // atom derives these, a thousand to a batch.
  HmacTag prk = hkdf_extract(content_key);
  const HmacSha256Midstate expand(prk);
  secure_wipe(prk);
  return {hkdf_expand_block(expand, kContentEncryptionKeyLabel),
          hkdf_expand_block(expand, kContentMacKeyLabel)};
}

HmacTag compute_key_check(std::span<const std::uint8_t> mac_key,
                          std::span<const std::uint8_t> data_key) {
  return HmacSha256::mac(mac_key, data_key);
}

StorageResult<WrappedKey> wrap_key(std::span<const std::uint8_t> wrapping_key,
                                   std::span<const std::uint8_t> key) {
  if (key.size() != kKeySize) {
    return std::unexpected(
        StorageError::io(fmt::format("a wrapped key must be 32 bytes, got {}", key.size()),
                         platform::OsErrorKind::InvalidInput));
  }
  auto wrapped = aes256_wrap_key(wrapping_key, key);
  if (!wrapped) return std::unexpected(crypto_failure(wrapped.error()));
  WrappedKey out{};
  std::copy(wrapped->begin(), wrapped->end(), out.begin());
  return out;
}

StorageResult<SecretBuffer> unwrap_key(std::span<const std::uint8_t> wrapping_key,
                                       std::span<const std::uint8_t, kWrappedKeySize> wrapped) {
  return unwrap(wrapping_key, wrapped);
}

StorageResult<SecretBuffer> unwrap_content_key(
    std::span<const std::uint8_t> wrapping_key,
    std::span<const std::uint8_t, kWrappedKeySize> wrapped) {
  return unwrap(wrapping_key, wrapped);
}

}  // namespace keldorn::crypto
