/*
 * Turns the key file on disk, or the options for a new one, into the unlocked keys of a database.
 * For an existing database the path runs from read_key_file to unlock_key_file; for a new one
 * create_key_file picks the derivation and builds the file. Both paths end in keep_keys, which
 * decides whether the region keys stay in memory.
 */
#include "keldorn/key_file_io.h"

#include <array>

#include "keldorn-crypto/passphrase_kdf.h"
#include "keldorn-txn/side_file.h"

namespace keldorn {

namespace {

KeyMaterial keep_keys(crypto::UnlockedKeyFile unlocked, bool region_keys) {
  KeyMaterial material;
  material.key_file = unlocked.file;
  material.keys = std::move(unlocked.keys);
  // KeyMaterial::has_region_keys tests whether the region store MAC key is empty, so clearing the
  // pair also makes it answer false.
  if (!region_keys) {
    // Assigning an empty buffer wipes the old one.
    material.keys.region_wrap_key = crypto::SecretBuffer();
    material.keys.region_store_mac_key = crypto::SecretBuffer();
  }
  material.key_file_mac_key = crypto::derive_keyfile_mac_key(material.keys.mac_key.span());
  return material;
}

}  // namespace

StorageResult<crypto::KeyFileImage> read_key_file(const std::string& path) {
  auto file = txn::open_regular_file(path, /*writable=*/false);
  if (!file) return std::unexpected(StorageError::io(file.error()));
  auto length = file->length();
  if (!length) return std::unexpected(StorageError::io(length.error()));
  // The length is checked first because the image is a fixed-size array: a longer file would
  // otherwise be cut short without notice.
  if (*length != crypto::kKeyFileSize) {
    return std::unexpected(
        StorageError::io(fmt::format("{} has incorrect size: expected {} bytes, found {}", path,
                                     crypto::kKeyFileSize, *length),
                         platform::OsErrorKind::InvalidData));
  }
  crypto::KeyFileImage image{};
  if (auto r = file->read_exact_at(0, image); !r) {
    return std::unexpected(StorageError::io(r.error()));
  }
  std::array<std::uint8_t, 1> extra{};
  // Probes for one byte just past the image. At the end of the file the read yields 0 bytes; if
  // the file has grown to 173 bytes since the length check, it yields 1 and the image is refused.
  auto more = file->read_at(crypto::kKeyFileSize, extra);
  if (!more) return std::unexpected(StorageError::io(more.error()));
  if (*more != 0) {
    return std::unexpected(
        StorageError::io(fmt::format("{} changed size while it was being read", path),
                         platform::OsErrorKind::InvalidData));
  }
  return image;
}

StorageResult<KeyMaterial> unlock_key_file(const crypto::KeyFileImage& image,
                                           std::span<const std::uint8_t> passphrase,
                                           std::uint64_t file_id, bool region_keys) {
  auto unlocked = crypto::parse_key_file(image, passphrase, file_id);
  if (!unlocked) return std::unexpected(std::move(unlocked.error()));
  return keep_keys(std::move(*unlocked), region_keys);
}

StorageResult<crypto::KdfParams> new_key_file_kdf(const DatabaseOptions& options) {
  if (options.kdf == 1) return crypto::KdfParams::pbkdf2(options.pbkdf2_iterations);
  if (options.kdf != 0) return std::unexpected(StorageError::unsupported_kdf(options.kdf));
  // The preset is looked at only for KDF id 0, so an out-of-range preset does not matter with
  // PBKDF2. The check must come before the table is indexed.
  if (options.argon2_preset >= crypto::kArgon2Presets.size()) {
    return std::unexpected(StorageError::io(
        fmt::format("argon2_preset must be 0, 1 or 2, not {}", options.argon2_preset),
        platform::OsErrorKind::InvalidInput));
  }
  const crypto::Argon2Cost& cost = crypto::kArgon2Presets[options.argon2_preset];
  return crypto::KdfParams::argon2id(cost.memory_kib, cost.time_cost, cost.lanes);
}

StorageResult<KeyMaterial> create_key_file(const DatabaseOptions& options,
                                           std::span<const std::uint8_t> passphrase,
                                           std::uint64_t file_id) {
  // The options are resolved first, so a bad KDF id or preset fails before any key is built.
  auto kdf = new_key_file_kdf(options);
  if (!kdf) return std::unexpected(std::move(kdf.error()));
  auto built = crypto::build_key_file(passphrase, file_id, *kdf);
  if (!built) return std::unexpected(std::move(built.error()));
  return keep_keys(std::move(*built), options.region_keys);
}

}  // namespace keldorn
