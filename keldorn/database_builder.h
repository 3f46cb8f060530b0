// Holds the options of one database and turns them into an open Database, either by
// opening an existing file or by creating a new one with its key file (and audit log,
// when auditing is on). The builder is consumed by either call, and on every outcome
// its passphrase is wiped.
//
// Opening: options checked; the file opened (never created) and byte 0 locked
// without waiting, so a second open, from this process or another, fails at once with
// DatabaseLocked; header read for the file id; key file read and unlocked; file
// mapped (a file shorter than 1 MiB grows to 1 MiB); transaction manager opened; its
// key check compared with the key file's (BadPassphrase on a mismatch); audit log
// opened with an open record.
//
// Creating: options checked; no side file of another database may be in the way; a
// random file id; a new key file; the database file created exclusively and locked;
// the key file written; file mapped; manager created; audit log created with a create
// record. A failure after the database file exists removes the key file and the
// database file again.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/secret_buffer.h"
#include "keldorn/database.h"
#include "keldorn/database_options.h"

namespace keldorn {

class DatabaseBuilder {
 public:
  explicit DatabaseBuilder(std::string path) : path_(std::move(path)) {}
  // A moved-from builder holds no passphrase.
  DatabaseBuilder(DatabaseBuilder&& other) noexcept
      : path_(std::move(other.path_)),
        options_(std::move(other.options_)),
        passphrase_(std::move(other.passphrase_)),
        has_passphrase_(std::exchange(other.has_passphrase_, false)) {}
  DatabaseBuilder& operator=(DatabaseBuilder&& other) noexcept {
    path_ = std::move(other.path_);
    options_ = std::move(other.options_);
    passphrase_ = std::move(other.passphrase_);
    has_passphrase_ = std::exchange(other.has_passphrase_, false);
    return *this;
  }
  DatabaseBuilder(const DatabaseBuilder&) = delete;
  DatabaseBuilder& operator=(const DatabaseBuilder&) = delete;

  const std::string& path() const { return path_; }
  DatabaseOptions& options() { return options_; }
  const DatabaseOptions& options() const { return options_; }

  // Copies the bytes into a fresh buffer; the previous passphrase is wiped first.
  DatabaseBuilder& set_passphrase(std::span<const std::uint8_t> passphrase);
  DatabaseBuilder& set_passphrase(std::string_view passphrase);
  bool has_passphrase() const { return has_passphrase_; }

  // The configured key-file path, else the database path with ".keldorn-keys" appended.
  std::string key_file_path() const;

  StorageResult<std::shared_ptr<Database>> open_database() &&;
  StorageResult<std::shared_ptr<Database>> create_database() &&;

 private:
  std::string path_;
  DatabaseOptions options_;
  crypto::SecretBuffer passphrase_;
  bool has_passphrase_ = false;
};

}  // namespace keldorn
