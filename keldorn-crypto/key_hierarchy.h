// The key hierarchy of a database. One random 32-byte root key is the parent of the
// data, MAC and audit keys and of the region key pair; the MAC key is the parent of the
// key-file MAC key; a region key is the parent of the atom wrap and identity MAC keys;
// a content key is the parent of the encryption and MAC keys of one sealed value.
// Each step is HKDF-SHA256 with no salt, a fixed label as info and 32 bytes out. Keys
// stored on disk are wrapped with AES-256 key wrap (RFC 3394). Every key is handed out
// in a wiping buffer, and every intermediate value is wiped before a call returns.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/hmac_sha256.h"
#include "keldorn-crypto/secret_buffer.h"

namespace keldorn::crypto {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kWrappedKeySize = 40;
using WrappedKey = std::array<std::uint8_t, kWrappedKeySize>;

// The three keys every open database works with.
struct DataKeys {
  SecretBuffer data_key;   // AES-256 key of every page slot
  SecretBuffer mac_key;    // page tags, commit-slot MACs, the key check value
  SecretBuffer audit_key;  // the audit log's chain
};

// The keys of the region key store.
struct RegionKeyPair {
  SecretBuffer region_wrap_key;       // wraps each encrypted region's key
  SecretBuffer region_store_mac_key;  // MACs the store's header and slots
};

// Everything a database derives from its root key.
struct DatabaseKeys {
  SecretBuffer data_key;
  SecretBuffer mac_key;
  SecretBuffer audit_key;
  SecretBuffer region_wrap_key;
  SecretBuffer region_store_mac_key;
};

// The key pair of one sealed value.
struct ContentKeys {
  SecretBuffer encryption_key;
  SecretBuffer mac_key;
};

// HKDF-SHA256 (RFC 5869) of `parent` with an all-zero salt, info = `label`, 32 bytes.
SecretBuffer derive_subkey(std::span<const std::uint8_t> parent, std::string_view label);

DataKeys derive_data_keys(std::span<const std::uint8_t> root_key);
RegionKeyPair derive_region_wrap_key(std::span<const std::uint8_t> root_key);
SecretBuffer derive_keyfile_mac_key(std::span<const std::uint8_t> mac_key);
// The MAC key of a key file without the v1 binding, derived from the key-encryption
// key so that only the passphrase is needed to check it.
SecretBuffer derive_legacy_keyfile_mac_key(std::span<const std::uint8_t> key_encryption_key);
SecretBuffer derive_atom_keys(std::span<const std::uint8_t> region_key);
SecretBuffer derive_identity_keys(std::span<const std::uint8_t> region_key);
ContentKeys derive_rck_keys(std::span<const std::uint8_t> content_key);

// HMAC-SHA256 under the MAC key over the data key: stored in every commit slot, it
// tells at open whether the key file holds this data file's root key.
HmacTag compute_key_check(std::span<const std::uint8_t> mac_key,
                          std::span<const std::uint8_t> data_key);

// RFC 3394 wrap of a 32-byte key under a 32-byte wrapping key. Fails only when either
// key has another length or the cipher library fails.
StorageResult<WrappedKey> wrap_key(std::span<const std::uint8_t> wrapping_key,
                                   std::span<const std::uint8_t> key);
// Fails with KeyUnwrapFailed when the integrity register does not come back; nothing
// of the partial key survives.
StorageResult<SecretBuffer> unwrap_key(std::span<const std::uint8_t> wrapping_key,
                                       std::span<const std::uint8_t, kWrappedKeySize> wrapped);
// unwrap_key for a content key under the atom wrap key.
StorageResult<SecretBuffer> unwrap_content_key(
    std::span<const std::uint8_t> wrapping_key,
    std::span<const std::uint8_t, kWrappedKeySize> wrapped);

}  // namespace keldorn::crypto
