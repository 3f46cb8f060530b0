// Reading, unlocking and making the key file of a database. The key file is read whole
// (exactly 172 bytes, and no byte more while it is read), then handed to the key-file
// parser with the file id from the database header; a new one is built with the key
// derivation the options choose. Both derive the key-file MAC key and drop the region
// key pair at once unless region keys are wanted.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/key_file.h"
#include "keldorn/database_options.h"
#include "keldorn/key_material.h"

namespace keldorn {

// Io (invalid data) "{path} has incorrect size: expected 172 bytes, found {n}" for a
// file of another length, "{path} changed size while it was being read" for one that
// grows meanwhile; any other failure is Io with the operating system's error.
StorageResult<crypto::KeyFileImage> read_key_file(const std::string& path);

StorageResult<KeyMaterial> unlock_key_file(const crypto::KeyFileImage& image,
                                           std::span<const std::uint8_t> passphrase,
                                           std::uint64_t file_id, bool region_keys);

// The derivation of a new key file: Argon2id preset 0 (19456 KiB, 2 passes, 1 lane),
// 1 (65536 KiB, 3, 4) or 2 (131072 KiB, 4, 4), or PBKDF2 with the options' iterations.
// Another KDF id is UnsupportedKdf; another preset Io (invalid input).
StorageResult<crypto::KdfParams> new_key_file_kdf(const DatabaseOptions& options);

// Builds the key file of a new database; the image is key_file.image().
StorageResult<KeyMaterial> create_key_file(const DatabaseOptions& options,
                                           std::span<const std::uint8_t> passphrase,
                                           std::uint64_t file_id);

}  // namespace keldorn
