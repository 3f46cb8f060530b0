/*
 * Converts the live log to version 2 by building a complete image next to it, with a new header
 * and the entries copied byte for byte, and renaming that image over the live path. Both entry
 * points work on the AuditLog's own fields under its mutex. run does not check the log's state
 * itself, so require_healthy belongs before it. When the copy or the rename fails, the image is
 * removed and the original stays in use; after the rename a failure poisons the log instead.
 */
#include "keldorn/audit_upgrade.h"

#include <vector>

#include "keldorn/audit_files.h"
#include "keldorn/audit_paths.h"
#include "platform/filesystem.h"
#include "platform/path_kind.h"

namespace keldorn {

namespace {

constexpr std::size_t kCopyChunk = 8192;

StorageResult<void> write_image(platform::File& image, const platform::File& live,
                                const AuditHeader& header, const AuditFaultHook& hook) {
  auto bytes = encode_audit_header(header);
  if (auto r = image.write_all_at(0, bytes); !r) return std::unexpected(audit_error(r.error()));
  auto length = live.length();
  if (!length) return std::unexpected(audit_error(length.error()));
  std::vector<std::uint8_t> chunk(kCopyChunk);
  // Entries start right after the header in both files, so one offset serves for reading and
  // writing. It advances by what was actually read: 20000 bytes of entries take reads of 8192,
  // 8192 and 3616 if none falls short.
  for (std::uint64_t at = kAuditHeaderSize; at < *length;) {
    auto n = live.read_at(at, chunk);
    if (!n) return std::unexpected(audit_error(n.error()));
    // A read of nothing would leave the offset unchanged and the loop running forever.
    if (*n == 0) break;
    if (auto r = image.write_all_at(at, std::span(chunk).first(*n)); !r) {
      return std::unexpected(audit_error(r.error()));
    }
    at += *n;
  }
  if (auto r = audit_fault_point(hook, "upgrade-image-written"); !r) return r;
  // The image takes over the live file's name, so it takes over its file mode as well.
  if (auto r = platform::copy_file_mode(live, image); !r)
    return std::unexpected(audit_error(r.error()));
  // Flushed before run renames the image, so the live name does not come to refer to unwritten
  // data.
  if (auto r = image.sync_data(); !r) return std::unexpected(audit_error(r.error()));
  if (auto r = image.close(); !r) return std::unexpected(audit_error(r.error()));
  return audit_sync_parent(image.path());
}

}  // namespace

StorageResult<void> AuditLogUpgrade::require_healthy(const AuditLog& log) {
  std::lock_guard lock(log.mutex_);
  if (log.poisoned_ || !log.live_.is_open()) {
    return std::unexpected(
        audit_error("audit writer is unavailable; reopen the database before upgrading"));
  }
  auto work = audit_path_exists(audit_rotation_work_path(log.path_));
  if (!work) return std::unexpected(work.error());
  // A work directory or an upgrade image on disk belongs to an operation that did not finish, and
  // an upgrade must not build on that state.
  if (*work) {
    return std::unexpected(
        audit_error("audit rotation recovery is pending; reopen the database before verification"));
  }
  auto image = audit_path_exists(audit_upgrade_image_path(log.path_));
  if (!image) return std::unexpected(image.error());
  if (*image) {
    return std::unexpected(
        audit_error("audit upgrade recovery is pending; reopen the database before verification"));
  }
  return {};
}

StorageResult<void> AuditLogUpgrade::run(AuditLog& log, const AuditFaultHook& hook) {
  std::lock_guard lock(log.mutex_);
  const std::string& live_path = log.path_;
  std::string image_path = audit_upgrade_image_path(live_path);

  AuditHeader header;
  header.version = 2;
  header.database_file_id = log.database_file_id_;
  header.created_at = log.created_at_;
  header.entry_count = log.entry_count_;
  // Exclusive creation refuses an existing image rather than overwriting it.
  auto image = platform::File::open(image_path, platform::OpenOptions::create_exclusive());
  if (!image) return std::unexpected(audit_error(image.error()));
  if (auto r = audit_sync_parent(image_path); !r) return r;
  if (auto r = audit_fault_point(hook, "upgrade-image-created"); !r) return r;

  auto remove_image = [&]() -> StorageResult<void> {
    // A missing image counts as removed. Any other failure poisons the log, because the image left
    // behind means recovery is pending.
    if (auto r = platform::remove_file_durable(image_path);
        !r && r.error().kind() != platform::OsErrorKind::NotFound) {
      log.poisoned_ = true;
      return std::unexpected(audit_error(r.error()));
    }
    return {};
  };

  if (auto copied = write_image(*image, log.live_, header, hook); !copied) {
    (void)image->close();
    if (auto r = remove_image(); !r) {
      return std::unexpected(
          audit_double_failure("audit rotation failed", copied.error(), "rollback", r.error()));
    }
    return copied;
  }

  (void)log.live_.close();
  auto renamed = [&]() -> StorageResult<void> {
    if (auto r = audit_fault_point(hook, "upgrade-live-closed"); !r) return r;
    return audit_rename(image_path, live_path);
  }();
  if (!renamed) {
    auto removed = remove_image();
    // The live handle was closed before the rename, so the original must be reopened for the log
    // to stay usable. If that fails, live_ stays closed and require_healthy reports the writer as
    // unavailable.
    auto reopened = open_regular_read_write(live_path);
    if (!reopened) {
      return std::unexpected(audit_double_failure("audit upgrade failed", renamed.error(),
                                                  "reopening the original", reopened.error()));
    }
    // Only the success of the call matters; the length is not used.
    if (auto end = reopened->length(); !end) {
      return std::unexpected(audit_double_failure("audit upgrade failed", renamed.error(),
                                                  "seeking the original",
                                                  audit_error(end.error())));
    }
    log.live_ = std::move(*reopened);
    if (!removed) {
      return std::unexpected(audit_double_failure("audit rotation failed", renamed.error(),
                                                  "rollback", removed.error()));
    }
    return renamed;
  }
  // The live path now holds the version 2 file while the log still has a closed handle and its old
  // version number. Errors from here on therefore poison the log rather than restore the original.
  if (auto r = audit_fault_point(hook, "upgrade-renamed"); !r) {
    log.poisoned_ = true;
    return r;
  }

  auto reopened = open_regular_read_write(live_path);
  if (!reopened) {
    log.poisoned_ = true;
    return std::unexpected(reopened.error());
  }
  if (auto r = audit_sync_parent(live_path); !r) {
    log.poisoned_ = true;
    return r;
  }
  if (auto end = reopened->length(); !end) {
    log.poisoned_ = true;
    return std::unexpected(audit_error(end.error()));
  }
  // The handle and the version change together, under the lock and only after the sync, so other
  // holders of the mutex do not see one without the other.
  log.live_ = std::move(*reopened);
  log.version_ = 2;
  return {};
}

}  // namespace keldorn
