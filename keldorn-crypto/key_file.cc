/*
 * Creates and opens the fixed-size key file, which holds a random root key wrapped under a key
 * derived from the passphrase. build_key_file() fills the fields, wraps the root key and adds the
 * MAC last; parse_key_file() checks the fields, derives the same key-encryption key from the
 * stored salt and costs, and unwraps. Both then derive the database keys from the root key. The
 * MAC key comes from the root key in files with the v1 binding, and directly from the
 * key-encryption key in the others, which decides when the MAC can be checked.
 */
#include "keldorn-crypto/key_file.h"

#include <cstring>

#include "keldorn-base/bytes.h"
#include "keldorn-crypto/random.h"
#include "keldorn-crypto/secure_memory.h"

namespace keldorn::crypto {

namespace {

constexpr std::size_t kPaddingOffset = 137;
constexpr std::size_t kPaddingSize = 3;

StorageResult<SecretBuffer> random_secret(std::size_t size) {
  auto out = SecretBuffer::zeros(size);
  if (auto r = random_bytes(out.span()); !r) {
    return std::unexpected(StorageError::io(r.error().message()));
  }
  return out;
}

// Reads the salt and costs from the file, so they must be set before the call. Every id other than
// PBKDF2 is taken as Argon2, which is why parse_key_file() refuses unknown ids first.
StorageResult<SecretBuffer> derive_key_encryption_key(std::span<const std::uint8_t> passphrase,
                                                      const KeyFile& file) {
  if (file.kdf_id == static_cast<std::uint8_t>(KdfId::Pbkdf2HmacSha256)) {
    return derive_master_pbkdf2(passphrase, file.salt, file.kdf_cost);
  }
  return derive_master_argon2(passphrase, file.salt, file.kdf_cost, file.kdf_time_cost,
                              file.kdf_lanes);
}

// The initialiser is positional, so the order of the five keys must match DatabaseKeys.
DatabaseKeys database_keys(DataKeys data, RegionKeyPair region) {
  return {std::move(data.data_key), std::move(data.mac_key), std::move(data.audit_key),
          std::move(region.region_wrap_key), std::move(region.region_store_mac_key)};
}

StorageResult<SecretBuffer> unwrap_root(const KeyFile& file,
                                        std::span<const std::uint8_t> key_encryption_key) {
  auto root = unwrap_key(key_encryption_key, file.wrapped_root_key);
  // Only a failed integrity check becomes a passphrase error; other failures pass through with
  // their own kind.
  if (!root && root.error().kind() == StorageErrorKind::KeyUnwrapFailed) {
    // The wrap is the passphrase's check: a wrong passphrase, a wrong salt or a damaged
    // wrapped key all land here.
    return std::unexpected(StorageError::bad_passphrase());
  }
  return root;
}

// Needs no root key, so it can run before the unwrap. A wrong passphrase therefore shows up here
// as an integrity error, not as a bad passphrase.
StorageResult<void> check_legacy_mac(const KeyFile& file,
                                     std::span<const std::uint8_t> key_encryption_key) {
  SecretBuffer legacy_key = derive_legacy_keyfile_mac_key(key_encryption_key);
  return check_key_file_mac(file, legacy_key.span());
}

// The MAC key descends from the root key, so this can only run after a successful unwrap.
StorageResult<void> check_v1_mac(const KeyFile& file, std::span<const std::uint8_t> mac_key) {
  SecretBuffer key_file_mac_key = derive_keyfile_mac_key(mac_key);
  return check_key_file_mac(file, key_file_mac_key.span());
}

}  // namespace

// Copies fields from fixed little-endian offsets and judges none of them; parse_key_file() does
// that. The offsets must agree with prefix(), or the MAC recomputed from the decoded fields no
// longer matches.
KeyFile KeyFile::decode(std::span<const std::uint8_t, kKeyFileSize> image) {
  const std::uint8_t* p = image.data();
  KeyFile f;
  f.magic = base::load_le<std::uint32_t>(p + 0);
  f.version = base::load_le<std::uint32_t>(p + 4);
  f.file_id = base::load_le<std::uint64_t>(p + 8);
  std::memcpy(f.salt.data(), p + 16, f.salt.size());
  f.kdf_cost = base::load_le<std::uint32_t>(p + 32);
  f.kdf_time_cost = base::load_le<std::uint32_t>(p + 36);
  f.kdf_lanes = base::load_le<std::uint32_t>(p + 40);
  f.cipher_id = p[44];
  f.kdf_id = p[45];
  f.flags = base::load_le<std::uint16_t>(p + 46);
  std::memcpy(f.wrapped_root_key.data(), p + 48, f.wrapped_root_key.size());
  f.mac_domain = base::load_le<std::uint32_t>(p + 88);
  std::memcpy(f.reserved_key_slot.data(), p + 92, f.reserved_key_slot.size());
  f.reserved_word = base::load_le<std::uint32_t>(p + 132);
  f.reserved_byte = p[136];
  std::memcpy(f.mac.data(), p + kKeyFileMacOffset, f.mac.size());
  return f;
}

// Encodes everything except the MAC, which is computed over these bytes. Changing a field
// afterwards makes the stored MAC stale.
KeyFilePrefix KeyFile::prefix() const {
  KeyFilePrefix out{};
  std::uint8_t* p = out.data();
  base::store_le(p + 0, magic);
  base::store_le(p + 4, version);
  base::store_le(p + 8, file_id);
  std::memcpy(p + 16, salt.data(), salt.size());
  base::store_le(p + 32, kdf_cost);
  base::store_le(p + 36, kdf_time_cost);
  base::store_le(p + 40, kdf_lanes);
  p[44] = cipher_id;
  p[45] = kdf_id;
  base::store_le(p + 46, flags);
  std::memcpy(p + 48, wrapped_root_key.data(), wrapped_root_key.size());
  base::store_le(p + 88, mac_domain);
  std::memcpy(p + 92, reserved_key_slot.data(), reserved_key_slot.size());
  base::store_le(p + 132, reserved_word);
  p[136] = reserved_byte;
  return out;
}

KeyFileImage KeyFile::image() const {
  KeyFileImage out{};
  KeyFilePrefix head = prefix();
  std::memcpy(out.data(), head.data(), head.size());
  std::memcpy(out.data() + kKeyFileMacOffset, mac.data(), mac.size());
  return out;
}

HmacTag key_file_mac(std::span<const std::uint8_t> key, const KeyFilePrefix& prefix) {
  return HmacSha256::mac(key, prefix);
}

StorageResult<void> check_key_file_mac(const KeyFile& file,
                                       std::span<const std::uint8_t> key_file_mac_key) {
  HmacTag expected = key_file_mac(key_file_mac_key, file.prefix());
  // The comparison is constant-time so that its duration does not tell how much of a wrong MAC
  // matched.
  if (!constant_time_equal(expected, file.mac)) {
    return std::unexpected(StorageError::key_file_integrity());
  }
  return {};
}

// Tells whether the key-encryption key fits the file and hands back no key. Without the v1 binding
// the MAC alone decides and the wrapped root key is not tried.
StorageResult<void> unwrap_root_key(const KeyFile& file,
                                    std::span<const std::uint8_t> key_encryption_key) {
  if (!file.v1_binding()) return check_legacy_mac(file, key_encryption_key);
  auto root = unwrap_root(file, key_encryption_key);
  if (!root) return std::unexpected(std::move(root.error()));
  DataKeys data = derive_data_keys(root->span());
  return check_v1_mac(file, data.mac_key.span());
}

StorageResult<UnlockedKeyFile> build_key_file(std::span<const std::uint8_t> passphrase,
                                              std::uint64_t file_id, const KdfParams& kdf) {
  KeyFile file;
  file.file_id = file_id;
  if (auto r = random_bytes(file.salt); !r) {
    return std::unexpected(StorageError::io(r.error().message()));
  }
  auto root = random_secret(kKeySize);
  if (!root) return std::unexpected(std::move(root.error()));

  file.kdf_id = static_cast<std::uint8_t>(kdf.id);
  file.kdf_cost = kdf.cost;
  // PBKDF2 takes only the salt and kdf_cost, so the two Argon2 fields are stored as zero.
  file.kdf_time_cost = kdf.id == KdfId::Argon2id ? kdf.time_cost : 0;
  file.kdf_lanes = kdf.id == KdfId::Argon2id ? kdf.lanes : 0;
  file.cipher_id = 0;
  // parse_key_file() refuses the audit flag on its own, so it is set together with the binding
  // flag.
  file.flags = kKeyFileFlagV1Binding | kKeyFileFlagAuditV2;
  file.mac_domain = 1;

  auto kek = derive_key_encryption_key(passphrase, file);
  if (!kek) return std::unexpected(std::move(kek.error()));
  auto wrapped = wrap_key(kek->span(), root->span());
  if (!wrapped) return std::unexpected(std::move(wrapped.error()));
  file.wrapped_root_key = *wrapped;

  DataKeys data = derive_data_keys(root->span());
  RegionKeyPair region = derive_region_wrap_key(root->span());
  SecretBuffer key_file_mac_key = derive_keyfile_mac_key(data.mac_key.span());
  // Comes last because the MAC covers the wrapped key and all the header fields set above.
  file.mac = key_file_mac(key_file_mac_key.span(), file.prefix());
  return UnlockedKeyFile{file, database_keys(std::move(data), std::move(region))};
}

StorageResult<UnlockedKeyFile> parse_key_file(std::span<const std::uint8_t, kKeyFileSize> image,
                                              std::span<const std::uint8_t> passphrase,
                                              std::uint64_t expected_file_id) {
  KeyFile file = KeyFile::decode(image);
  if (file.magic != kKeyFileMagic) return std::unexpected(StorageError::invalid_key_file_magic());
  if (file.version != kKeyFileVersion) {
    return std::unexpected(StorageError::unsupported_version(file.version));
  }
  if (file.cipher_id >= 2) return std::unexpected(StorageError::unsupported_cipher(file.cipher_id));
  // Ids 0 and 1 pass and 2 is refused, before any costly derivation starts.
  if (file.kdf_id >= 2) return std::unexpected(StorageError::unsupported_kdf(file.kdf_id));
  if (file.flags > 3 || file.flags == kKeyFileFlagAuditV2 || file.reserved_byte > 1) {
    return std::unexpected(StorageError::key_file_integrity());
  }
  // decode() keeps no copy of bytes 137 to 139, so the MAC over the rebuilt prefix cannot notice a
  // change in them; they are checked in the raw image instead.
  for (std::size_t i = 0; i < kPaddingSize; ++i) {
    if (image[kPaddingOffset + i] != 0) return std::unexpected(StorageError::key_file_integrity());
  }
  // A key file that belongs to another database is turned away before the passphrase is put to
  // work.
  if (file.file_id != expected_file_id) return std::unexpected(StorageError::key_file_mismatch());

  // The KDF runs before any MAC check, so a tampered cost is reported as that cost.
  auto kek = derive_key_encryption_key(passphrase, file);
  if (!kek) return std::unexpected(std::move(kek.error()));
  if (!file.v1_binding()) {
    if (auto r = check_legacy_mac(file, kek->span()); !r)
      return std::unexpected(std::move(r.error()));
  }
  auto root = unwrap_root(file, kek->span());
  if (!root) return std::unexpected(std::move(root.error()));
  DataKeys data = derive_data_keys(root->span());
  // With the binding, the order is unwrap, derive, then check the MAC, since its key does not
  // exist earlier. The keys are returned only once this check has passed.
  if (file.v1_binding()) {
    if (auto r = check_v1_mac(file, data.mac_key.span()); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  RegionKeyPair region = derive_region_wrap_key(root->span());
  return UnlockedKeyFile{file, database_keys(std::move(data), std::move(region))};
}

}  // namespace keldorn::crypto
