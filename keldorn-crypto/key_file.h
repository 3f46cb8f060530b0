// The key file: 172 bytes beside the database holding its only copy of the root key,
// wrapped under a key-encryption key derived from the passphrase, the parameters of
// that derivation, the database's file id and a MAC over the first 140 bytes. With the
// v1 binding (flag bit 0) the MAC key descends from the root key, so only a holder of
// the root key can produce a valid file; without it (a legacy file) the MAC key
// descends from the key-encryption key. Integers are little-endian.
//
// Layout: magic u32 @0, version u32 @4, file_id u64 @8, salt[16] @16, kdf_cost u32 @32,
// kdf_time_cost u32 @36, kdf_lanes u32 @40, cipher_id u8 @44, kdf_id u8 @45,
// flags u16 @46, wrapped_root_key[40] @48, mac_domain u32 @88,
// reserved_key_slot[40] @92, reserved_word u32 @132, reserved_byte u8 @136,
// zero padding[3] @137, mac[32] @140.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/hmac_sha256.h"
#include "keldorn-crypto/key_hierarchy.h"
#include "keldorn-crypto/passphrase_kdf.h"

namespace keldorn::crypto {

inline constexpr std::size_t kKeyFileSize = 172;
inline constexpr std::size_t kKeyFileMacOffset = 140;
inline constexpr std::uint32_t kKeyFileMagic = 0x4B455953;
inline constexpr std::uint32_t kKeyFileVersion = 1;
// The MAC is keyed from the root key and commit slots must be authenticated.
inline constexpr std::uint16_t kKeyFileFlagV1Binding = 1;
// The audit log must carry a version-2 header; meaningful only with the v1 binding.
inline constexpr std::uint16_t kKeyFileFlagAuditV2 = 2;

using KeyFileImage = std::array<std::uint8_t, kKeyFileSize>;
using KeyFilePrefix = std::array<std::uint8_t, kKeyFileMacOffset>;

enum class KdfId : std::uint8_t { Argon2id = 0, Pbkdf2HmacSha256 = 1 };

// The passphrase derivation chosen for a new key file.
struct KdfParams {
  KdfId id = KdfId::Argon2id;
  std::uint32_t cost = 0;       // PBKDF2 iterations, or Argon2id memory in KiB
  std::uint32_t time_cost = 0;  // Argon2id passes; 0 for PBKDF2
  std::uint32_t lanes = 0;      // Argon2id parallelism; 0 for PBKDF2

  static KdfParams pbkdf2(std::uint32_t iterations) {
    return {KdfId::Pbkdf2HmacSha256, iterations, 0, 0};
  }
  static KdfParams argon2id(std::uint32_t memory_kib, std::uint32_t time_cost,
                            std::uint32_t lanes) {
    return {KdfId::Argon2id, memory_kib, time_cost, lanes};
  }
};

// The fields of a key file as stored; the padding is not kept because a valid file has
// it zero.
struct KeyFile {
  std::uint32_t magic = kKeyFileMagic;
  std::uint32_t version = kKeyFileVersion;
  std::uint64_t file_id = 0;
  std::array<std::uint8_t, kKdfSaltSize> salt{};
  std::uint32_t kdf_cost = 0;
  std::uint32_t kdf_time_cost = 0;
  std::uint32_t kdf_lanes = 0;
  std::uint8_t cipher_id = 0;
  std::uint8_t kdf_id = 0;
  std::uint16_t flags = 0;
  WrappedKey wrapped_root_key{};
  std::uint32_t mac_domain = 1;
  std::array<std::uint8_t, 40> reserved_key_slot{};
  std::uint32_t reserved_word = 0;
  std::uint8_t reserved_byte = 0;
  HmacTag mac{};

  // The fields exactly as stored, with no check; the padding bytes are dropped.
  static KeyFile decode(std::span<const std::uint8_t, kKeyFileSize> image);
  // The 140 bytes the MAC covers, rebuilt in file order with zero padding.
  KeyFilePrefix prefix() const;
  // The whole 172-byte file.
  KeyFileImage image() const;

  bool v1_binding() const { return (flags & kKeyFileFlagV1Binding) != 0; }
  // Whether the database's commit slots must be authenticated.
  bool requires_authenticated_slots() const { return v1_binding(); }
};

// A key file with the keys it unlocks. The caller owns the keys; they are wiped when
// it lets them go.
struct UnlockedKeyFile {
  KeyFile file;
  DatabaseKeys keys;
};

// Makes the key file of a new database: draws the salt and the root key, derives the
// key-encryption key, wraps and MACs. Writes nothing; the record's `image()` is what
// goes to disk. New files carry flags 3, cipher 0 and mac_domain 1.
StorageResult<UnlockedKeyFile> build_key_file(std::span<const std::uint8_t> passphrase,
                                              std::uint64_t file_id, const KdfParams& kdf);

// Checks a key file and unlocks it. The checks run in a fixed order and the first
// failure is returned: magic (InvalidKeyFileMagic), version (UnsupportedVersion),
// cipher id (UnsupportedCipher), KDF id (UnsupportedKdf), flags, reserved byte and
// padding (KeyFileIntegrity), file id (KeyFileMismatch), the KDF's own bounds (Io),
// then the legacy MAC (KeyFileIntegrity), the unwrap (BadPassphrase) and the v1 MAC
// (KeyFileIntegrity). A KDF cost is thus reported as such, never as a MAC failure.
StorageResult<UnlockedKeyFile> parse_key_file(std::span<const std::uint8_t, kKeyFileSize> image,
                                              std::span<const std::uint8_t> passphrase,
                                              std::uint64_t expected_file_id);

// HMAC-SHA256 of the 140-byte prefix.
HmacTag key_file_mac(std::span<const std::uint8_t> key, const KeyFilePrefix& prefix);

// Compares the stored MAC with one computed under `key_file_mac_key`, in constant time
// over all 32 bytes; a mismatch is KeyFileIntegrity.
StorageResult<void> check_key_file_mac(const KeyFile& file,
                                       std::span<const std::uint8_t> key_file_mac_key);

// Checks a parsed key file against a key-encryption key. With the v1 binding: the root
// key must unwrap (else BadPassphrase) and the MAC from its descendants must match.
// Legacy: the MAC under the legacy key-file MAC key must match. A MAC mismatch is
// KeyFileIntegrity. Nothing derived survives the call.
StorageResult<void> unwrap_root_key(const KeyFile& file,
                                    std::span<const std::uint8_t> key_encryption_key);

}  // namespace keldorn::crypto
