/*
 * Replaces a file in two stages: a uniquely named temporary is reserved, then filled, synced,
 * closed and renamed over the target. The target's own path is touched only by that final rename,
 * so an earlier failure leaves the old contents in place. The outer function owns the cleanup,
 * removing the temporary on each failure after it was reserved.
 */
#include "keldorn/audit_key_file_rewrite.h"

#include <atomic>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/path_kind.h"
#include "platform/process.h"

namespace keldorn {

namespace {

constexpr int kMaxTempAttempts = 1024;

// Shared by the whole process, so two threads rewriting at once draw different numbers; the
// process id in the name separates processes.
std::atomic<std::uint64_t> temp_counter{0};

struct TempFile {
  platform::File file;
  std::string path;
};

StorageResult<TempFile> reserve_temp(const std::string& key_file_path) {
  std::uint32_t pid = platform::current_process_id();
  for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
    std::string path = fmt::format("{}.tmp.{}.{}", key_file_path, pid, temp_counter.fetch_add(1));
    auto file = platform::File::open(path, platform::OpenOptions::create_exclusive());
    if (file) return TempFile{std::move(*file), std::move(path)};
    // Only a name collision is worth another try, for example with a file left by an earlier
    // process that had the same id. Other errors would likely repeat, so they end the loop at
    // once.
    if (file.error().kind() != platform::OsErrorKind::AlreadyExists) {
      return std::unexpected(audit_error(file.error()));
    }
  }
  return std::unexpected(audit_error("could not reserve a unique atomic-write temporary path",
                                     platform::OsErrorKind::AlreadyExists));
}

StorageResult<void> write_and_rename(TempFile& temp, const std::string& key_file_path,
                                     std::span<const std::uint8_t> bytes,
                                     const AuditFaultHook& hook) {
  // Checked before anything is written, since a rename would replace a symbolic link itself and
  // not the file it points to. A missing target is accepted and merely skips the permission copy.
  auto kind = platform::path_kind(key_file_path);
  if (!kind) return std::unexpected(audit_error(kind.error()));
  if (*kind == platform::PathKind::Directory || *kind == platform::PathKind::Symlink) {
    return std::unexpected(audit_error(fmt::format("{} is not a regular file", key_file_path)));
  }
  if (auto r = temp.file.write_all_at(0, bytes); !r) return std::unexpected(audit_error(r.error()));
  if (*kind == platform::PathKind::RegularFile) {
    auto current = platform::File::open(key_file_path, platform::OpenOptions::read_only());
    if (!current) return std::unexpected(audit_error(current.error()));
    if (auto r = platform::copy_file_mode(*current, temp.file); !r) {
      return std::unexpected(audit_error(r.error()));
    }
  }
  // The contents must reach the disk before the rename does; otherwise a crash could leave the key
  // file's name pointing at incomplete data.
  if (auto r = temp.file.sync_data(); !r) return std::unexpected(audit_error(r.error()));
  if (auto r = temp.file.close(); !r) return std::unexpected(audit_error(r.error()));
  if (auto r = audit_fault_point(hook, "key-file-temp-written"); !r) return r;
  if (auto r = platform::rename_durable(temp.path, key_file_path); !r) {
    return std::unexpected(audit_error(r.error()));
  }
  return {};
}

}  // namespace

StorageResult<void> replace_key_file(const std::string& key_file_path,
                                     std::span<const std::uint8_t> bytes,
                                     const AuditFaultHook& hook) {
  auto temp = reserve_temp(key_file_path);
  if (!temp) return std::unexpected(temp.error());
  auto replaced = write_and_rename(*temp, key_file_path, bytes, hook);
  if (replaced) return {};
  (void)temp->file.close();
  // NotFound counts as cleaned up, since the temporary's name is also gone once a rename has taken
  // effect. Any other cleanup error is reported together with the original one, so neither is
  // lost.
  if (auto r = platform::remove_file_durable(temp->path);
      !r && r.error().kind() != platform::OsErrorKind::NotFound) {
    return std::unexpected(audit_double_failure("atomic replacement failed", replaced.error(),
                                                "temporary-file cleanup", audit_error(r.error())));
  }
  return replaced;
}

}  // namespace keldorn
