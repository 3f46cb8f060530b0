/*
 * Opening and creating share their last stretch: the locked database file is mapped, the mapping
 * and keys go to a transaction manager, and manager and keys then go to open_audit_log, whose
 * result is the Database. Each step returns its error at once, so later steps can rely on the
 * earlier ones. Ownership moves along this path, from file handle to mapping to manager, so
 * anything needed from an object is read before it is moved on.
 */
#include "keldorn/database_builder.h"

#include <limits>

#include "keldorn-crypto/key_hierarchy.h"
#include "keldorn-crypto/random.h"
#include "keldorn-crypto/secure_memory.h"
#include "keldorn-io/mmap_io.h"
#include "keldorn-txn/file_header.h"
#include "keldorn-txn/manager.h"
#include "keldorn-txn/side_file.h"
#include "keldorn/created_files.h"
#include "keldorn/database_assembly.h"
#include "keldorn/database_paths.h"
#include "keldorn/key_file_io.h"
#include "platform/file.h"
#include "platform/filesystem.h"

namespace keldorn {

namespace {

StorageResult<void> lock_database_file(platform::File& file) {
  auto locked = file.try_lock_range(0, 1);
  if (locked) return {};
  // Only a lock held elsewhere is "locked"; a lock the system cannot take is an I/O
  // failure and says so.
  if (locked.error().kind() == platform::OsErrorKind::WouldBlock) {
    return std::unexpected(StorageError::database_locked());
  }
  return std::unexpected(StorageError::io(locked.error()));
}

// Takes over the file that is already open and locked instead of opening the path a second time;
// the caller's handle must not be used afterwards.
StorageResult<std::unique_ptr<io::PageIo>> map_database_file(platform::File file) {
  auto length = file.length();
  if (!length) return std::unexpected(StorageError::io(length.error()));
  // A length of 9223372036854775807 (2^63 - 1) still passes; one byte more is refused here, before
  // mapping is attempted.
  if (*length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(StorageError::io("I/O range exceeds the addressable byte range",
                                            platform::OsErrorKind::InvalidInput));
  }
  auto mapped = io::MmapPageIo::open(std::move(file));
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  return std::unique_ptr<io::PageIo>(std::move(*mapped));
}

StorageResult<std::uint64_t> random_file_id() {
  std::array<std::uint8_t, 8> bytes{};
  if (auto r = crypto::random_bytes(bytes); !r) {
    return std::unexpected(StorageError::io(r.error().message()));
  }
  std::uint64_t id = 0;
  // Byte 0 is the lowest: bytes 1, 2 and six zeros give 1 | (2 << 8) = 513. Each byte is widened
  // before the shift because shifts run up to 56, too far for a promoted int.
  for (std::size_t i = 0; i < bytes.size(); ++i) id |= std::uint64_t{bytes[i]} << (8 * i);
  return id;
}

// With authenticated commit slots a key file that holds another root key fails the
// slot MACs before the key check can be compared, and the manager reports the file as
// corrupted. When a slot is sound apart from its MAC, the keys are what is wrong.
bool slots_sound_but_keyed_otherwise(const txn::FileHeader& header,
                                     std::span<const std::uint8_t> mac_key) {
  // The fixed-size span below requires exactly this length, so any other length has to leave
  // first. Answering false keeps the manager's own error.
  if (mac_key.size() != txn::kSlotMacKeySize) return false;
  const std::span<const std::uint8_t, txn::kSlotMacKeySize> key(mac_key.data(),
                                                                txn::kSlotMacKeySize);
  bool sound = false;
  // One MAC that verifies proves the key right, so it settles the answer as false whatever the
  // other slots say. Slots that are not authenticated or fail their checksum count neither way:
  // one damaged slot beside an intact one with a failing MAC gives true, while damaged slots alone
  // give false.
  for (const auto& slot : header.slots) {
    if (slot.status != txn::SlotStatus::Authenticated || !txn::slot_checksum_ok(slot)) continue;
    if (txn::verify_commit_slot_mac(slot, key)) return false;
    sound = true;
  }
  return sound;
}

// Creating stores this value through the manager and opening compares against it, so both must
// derive it here, with the two keys in the same order.
crypto::HmacTag key_check_of(const KeyMaterial& keys) {
  return crypto::compute_key_check(keys.keys.mac_key.span(), keys.keys.data_key.span());
}

}  // namespace

DatabaseBuilder& DatabaseBuilder::set_passphrase(std::span<const std::uint8_t> passphrase) {
  passphrase_ = crypto::SecretBuffer::from(passphrase);
  // Records that a passphrase was given, whatever its length; the options check looks at this flag
  // and not at the buffer.
  has_passphrase_ = true;
  return *this;
}

DatabaseBuilder& DatabaseBuilder::set_passphrase(std::string_view passphrase) {
  passphrase_ = crypto::SecretBuffer::from(passphrase);
  has_passphrase_ = true;
  return *this;
}

std::string DatabaseBuilder::key_file_path() const {
  return options_.key_file_path ? *options_.key_file_path : default_key_file_path(path_);
}

StorageResult<std::shared_ptr<Database>> DatabaseBuilder::open_database() && {
  // Consumed: whatever happens, the passphrase is wiped when `self` goes.
  DatabaseBuilder self = std::move(*this);
  // Refers into `self`, and its address is later passed to open_audit_log, so `self` has to live
  // until that call returns.
  const DatabaseOptions& options = self.options_;
  if (auto r = check_database_options(options, self.has_passphrase_); !r) {
    return std::unexpected(std::move(r.error()));
  }
  std::string key_path = self.key_file_path();

  auto file = platform::File::open(self.path_, platform::OpenOptions::read_write());
  if (!file) return std::unexpected(StorageError::io(file.error()));
  // The lock comes before the first read, so the header is not read while another holder of the
  // lock is changing the file.
  if (auto r = lock_database_file(*file); !r) return std::unexpected(std::move(r.error()));

  txn::FileHeaderBytes header_bytes{};
  if (auto r = file->read_exact_at(0, header_bytes); !r) {
    return std::unexpected(StorageError::io(r.error()));
  }
  // Parsed before the key file is touched, because unlocking needs the file id. The slots are used
  // again if the manager fails.
  auto header = txn::parse_file_header(header_bytes);
  if (!header) return std::unexpected(std::move(header.error()));

  auto image = read_key_file(key_path);
  if (!image) return std::unexpected(std::move(image.error()));
  auto keys =
      unlock_key_file(*image, self.passphrase_.span(), header->file_id, options.region_keys);
  if (!keys) return std::unexpected(std::move(keys.error()));
  const auto key_check = key_check_of(*keys);

  auto storage = map_database_file(std::move(*file));
  if (!storage) return std::unexpected(std::move(storage.error()));
  auto manager =
      txn::open_manager(std::move(*storage), keys->keys.data_key.span(), keys->keys.mac_key.span(),
                        keys->key_file.mac_domain, options.cache_size, options.sync_mode,
                        keys->key_file.requires_authenticated_slots());
  if (!manager) {
    // Only a corruption report is looked at again; other errors pass through unchanged. The
    // manager was lent spans of the keys, so they are still here to test.
    if (manager.error().kind() == StorageErrorKind::DatabaseCorrupted &&
        slots_sound_but_keyed_otherwise(*header, keys->keys.mac_key.span())) {
      return std::unexpected(StorageError::bad_passphrase());
    }
    return std::unexpected(std::move(manager.error()));
  }
  const txn::CommitSlot commit = txn::current_commit(**manager);
  // A manager that opened does not yet prove the keys right: slots without authentication have no
  // MAC to fail, and this comparison catches the mismatch.
  if (!crypto::constant_time_equal(commit.key_check, key_check)) {
    return std::unexpected(StorageError::bad_passphrase());
  }

  return open_audit_log({.path = self.path_,
                         .key_file_path = std::move(key_path),
                         .options = &options,
                         .file_id = header->file_id,
                         .manager = std::move(*manager),
                         .keys = std::move(*keys),
                         .first_kind = kAuditDatabaseOpened,
                         .first_detail = {}});
}

StorageResult<std::shared_ptr<Database>> DatabaseBuilder::create_database() && {
  DatabaseBuilder self = std::move(*this);
  const DatabaseOptions& options = self.options_;
  if (auto r = check_database_options(options, self.has_passphrase_); !r) {
    return std::unexpected(std::move(r.error()));
  }
  std::string key_path = self.key_file_path();
  // The side-file refusals below say the database is gone; an existing database file
  // must not be reported that way.
  auto exists = platform::path_exists(self.path_);
  if (!exists) return std::unexpected(StorageError::io(exists.error()));
  // This gives the clear message early; the exclusive create below still decides if another
  // process makes the file in between.
  if (*exists) {
    return std::unexpected(
        StorageError::io(fmt::format("database file already exists at {}", self.path_),
                         platform::OsErrorKind::AlreadyExists));
  }
  if (auto r = require_side_files_absent(self.path_, key_path); !r) {
    return std::unexpected(std::move(r.error()));
  }

  // The same id goes into the key file and the database header, since opening unlocks the key file
  // with the id it reads from the header.
  auto file_id = random_file_id();
  if (!file_id) return std::unexpected(std::move(file_id.error()));
  auto keys = create_key_file(options, self.passphrase_.span(), *file_id);
  if (!keys) return std::unexpected(std::move(keys.error()));

  // Declared before everything that holds the new files, so that on failure it
  // removes them only after the file handle, the mapping and the log have gone.
  CreatedFiles created;
  auto file = platform::File::open(self.path_, platform::OpenOptions::create_exclusive());
  if (!file) return std::unexpected(StorageError::io(file.error()));
  // Recorded only once the exclusive create has succeeded, so a failure caused by someone else's
  // file at this path never deletes that file.
  created.record(self.path_);
  if (auto r = lock_database_file(*file); !r) return std::unexpected(std::move(r.error()));
  if (auto r = audit_fault_point(options.fault_hook, "database file created"); !r) {
    return std::unexpected(std::move(r.error()));
  }

  const auto image = keys->key_file.image();
  // The key file is written before the manager fills the database, so database content never
  // exists without the keys to read it. It too is recorded only after success, which spares a file
  // already at that path.
  if (auto r = txn::write_new_file(key_path, image); !r) {
    return std::unexpected(StorageError::io(r.error()));
  }
  created.record(key_path);
  if (auto r = audit_fault_point(options.fault_hook, "key file written"); !r) {
    return std::unexpected(std::move(r.error()));
  }

  const auto key_check = key_check_of(*keys);
  auto storage = map_database_file(std::move(*file));
  if (!storage) return std::unexpected(std::move(storage.error()));
  auto manager = txn::create_manager(std::move(*storage), keys->keys.data_key.span(),
                                     keys->keys.mac_key.span(), keys->key_file.mac_domain, *file_id,
                                     key_check, options.cache_size, options.sync_mode);
  if (!manager) return std::unexpected(std::move(manager.error()));
  if (auto r = audit_fault_point(options.fault_hook, "transaction manager created"); !r) {
    return std::unexpected(std::move(r.error()));
  }

  auto database = open_audit_log({.path = self.path_,
                                  .key_file_path = std::move(key_path),
                                  .options = &options,
                                  .file_id = *file_id,
                                  .manager = std::move(*manager),
                                  .keys = std::move(*keys),
                                  .first_kind = kAuditDatabaseCreated,
                                  .first_detail = {0, options.kdf}});
  // Until this point every early return removes the recorded files, and a failed audit log does so
  // as well. Disarming on success alone is what lets them stay.
  if (database) created.disarm();
  return database;
}

}  // namespace keldorn
