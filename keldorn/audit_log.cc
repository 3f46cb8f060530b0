/*
 * Keeps one append-only log open and its position in memory: last sequence, chain value and entry
 * count. Opening settles leftover rotation work, then creates a log or walks the existing one to
 * recover that position. An append may first rotate the file, then writes and syncs the entry, and
 * only after that advances the position and rewrites the header's count. Sequence numbers run on
 * across rotations while the entry count restarts. Once the files may no longer match the
 * position, the log is marked poisoned, and nothing in the append path clears that mark.
 */
#include "keldorn/audit_log.h"

#include <limits>
#include <vector>

#include "keldorn/audit_entry.h"
#include "keldorn/audit_files.h"
#include "keldorn/audit_generations.h"
#include "keldorn/audit_paths.h"
#include "keldorn/audit_rotation.h"
#include "keldorn/audit_rotation_recovery.h"
#include "keldorn/audit_verify.h"
#include "platform/filesystem.h"
#include "platform/system.h"

namespace keldorn {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

StorageError max_rotated_files_error() {
  return audit_error("audit max_rotated_files must be at least 1",
                     platform::OsErrorKind::InvalidInput);
}

StorageError poisoned_error() {
  return audit_error(
      "audit writer is unavailable after an incomplete append or rotation; reopen the database");
}

}  // namespace

AuditLog::AuditLog(const AuditLogOptions& options, std::span<const std::uint8_t, 32> audit_key)
    : path_(audit_log_path(options.database_path)),
      rotate_at_bytes_(options.rotate_at_bytes),
      max_rotated_files_(options.max_rotated_files),
      keyed_(audit_key),
      database_file_id_(get_u64_le(options.database_file_id.data())),
      hook_(options.fault_hook) {}

StorageResult<std::unique_ptr<AuditLog>> AuditLog::open(
    const AuditLogOptions& options, std::span<const std::uint8_t, 32> audit_key) {
  if (!options.enabled || options.database_path.empty()) return nullptr;
  std::unique_ptr<AuditLog> log(new AuditLog(options, audit_key));
  // This has to come before the existence test, which creates a new log whenever the live path is
  // absent. A rotation cut short may have left the files in an in-between state, and that must not
  // be taken for a database without a log.
  if (auto r = resolve_rotation_work(log->path_, log->keyed_, log->hook_); !r) {
    return std::unexpected(r.error());
  }
  auto exists = audit_path_exists(log->path_);
  if (!exists) return std::unexpected(exists.error());
  auto opened = *exists ? log->open_existing(options) : log->create_new(options);
  if (!opened) return std::unexpected(opened.error());
  return log;
}

StorageResult<void> AuditLog::create_new(const AuditLogOptions& options) {
  if (options.max_rotated_files < 1) return std::unexpected(max_rotated_files_error());
  auto image = audit_path_exists(audit_upgrade_image_path(path_));
  if (!image) return std::unexpected(image.error());
  // With no live log beside it, a leftover upgrade image is not discarded as it is in
  // open_existing, because there is no authoritative copy to fall back on.
  if (*image) {
    return std::unexpected(
        audit_error("an incomplete audit upgrade exists beside the new audit path"));
  }
  if (auto r = ensure_no_rotated_generations(path_); !r) return r;

  AuditHeader header;
  // The conditional binds more loosely than ||, so either condition alone selects version 2.
  header.version =
      (options.key_file_flags & kKeyFileFlagAuditV2) || options.authenticated_slots ? 2 : 1;
  header.database_file_id = database_file_id_;
  header.created_at = platform::wall_clock_nanos();
  auto file = create_audit_file(path_, header);
  if (!file) return std::unexpected(file.error());
  // Members change only once the file exists. If an earlier step fails, created_by_this_open_ is
  // still false and the destructor deletes nothing.
  live_ = std::move(*file);
  version_ = header.version;
  created_at_ = header.created_at;
  chain_ = AuditChain{};
  last_sequence_ = 0;
  entry_count_ = 0;
  created_by_this_open_ = true;
  return {};
}

StorageResult<void> AuditLog::open_existing(const AuditLogOptions& options) {
  if (options.max_rotated_files < 1) return std::unexpected(max_rotated_files_error());
  std::string image = audit_upgrade_image_path(path_);
  auto image_present = audit_path_exists(image);
  if (!image_present) return std::unexpected(image_present.error());
  if (*image_present) {
    // An upgrade that never finished: the live log is still the authoritative copy.
    if (auto r = require_regular_file(path_); !r) return r;
    // Both paths are checked before the delete, so something unexpected under either name fails
    // the open and nothing is removed.
    if (auto r = require_regular_file(image); !r) return r;
    if (auto r = platform::remove_file_durable(image); !r) {
      return std::unexpected(audit_error(r.error()));
    }
  }

  auto file = open_regular_read_write(path_);
  if (!file) return std::unexpected(file.error());
  std::array<std::uint8_t, kAuditHeaderSize> bytes{};
  if (auto r = file->read_exact_at(0, bytes); !r) return std::unexpected(audit_error(r.error()));
  auto header = decode_audit_header(bytes);
  if (!header) return std::unexpected(header.error());
  if (header->database_file_id != database_file_id_) {
    return std::unexpected(StorageError::key_file_mismatch());
  }
  // A version-1 log is still accepted while the key file does not demand version 2, which leaves
  // it open for the upgrade that follows.
  if (header->version != 2 && (options.key_file_flags & kKeyFileFlagAuditV2)) {
    return std::unexpected(
        audit_error("audit-log downgrade detected: this database requires a v2 audit header"));
  }
  live_ = std::move(*file);
  version_ = header->version;
  created_at_ = header->created_at;
  // This is the starting value for a log without entries; each entry read below replaces it with
  // its own tag.
  chain_ = header->start_chain();

  // Walk the entries without checking tags: the tail and the sequence are what the
  // open needs; verification is the verifier's job.
  auto length = live_.length();
  if (!length) return std::unexpected(audit_error(length.error()));
  std::uint64_t offset = kAuditHeaderSize;
  std::uint64_t good_end = kAuditHeaderSize;
  // good_end moves only past a complete entry, while offset may also jump over damage. If the
  // bytes at 500 do not parse and the next marker is at 540, the walk tries again at 540.
  // Searching from offset + 1 guarantees progress even when the bad bytes begin with a marker. The
  // count comes from this walk and not from the header, whose stored count may lag behind.
  while (offset < *length) {
    auto entry = read_audit_entry(live_, offset, *length);
    if (!entry) return std::unexpected(entry.error());
    if (*entry) {
      last_sequence_ = (*entry)->sequence;
      chain_ = (*entry)->tag;
      ++entry_count_;
      offset = (*entry)->next_offset;
      good_end = offset;
      continue;
    }
    auto marker = scan_for_entry_marker(live_, offset + 1, *length);
    if (!marker) return std::unexpected(marker.error());
    if (!*marker) break;
    offset = **marker;
  }

  // A tail that starts like an entry is one that was being written when the process
  // stopped; anything else is not ours to cut.
  auto size = live_.length();
  if (!size) return std::unexpected(audit_error(size.error()));
  if (good_end < *size) {
    // Fewer than four bytes cannot hold a whole marker, so they are taken as a torn write. With
    // good_end at 300, a file of 302 bytes is cut back to 300, but one of 310 bytes is cut only if
    // bytes 300 to 303 are the marker. A tail that is kept stays in the file, and the next append
    // goes after it.
    bool torn = *size - good_end < 4;
    if (!torn) {
      std::array<std::uint8_t, 4> head{};
      if (auto r = live_.read_exact_at(good_end, head); !r) {
        return std::unexpected(audit_error(r.error()));
      }
      torn = get_u32_le(head.data()) == kAuditEntryMarker;
    }
    if (torn) {
      if (auto r = live_.set_length(good_end); !r) return std::unexpected(audit_error(r.error()));
      if (auto r = live_.sync_data(); !r) return std::unexpected(audit_error(r.error()));
    }
  }

  // An empty live file says nothing about earlier numbering, so the sequence has to come from the
  // rotated files.
  if (entry_count_ == 0) return resume_from_generations();
  return {};
}

// Walks from the newest rotated file to older ones until one has entries, verifying each on the
// way. If the live file and generation 1 are empty and generation 2 ends at sequence 41,
// last_sequence_ becomes 41 and the next append writes 42. chain_ is left alone, since the live
// header already supplied it. With no rotated files, or only empty ones, numbering starts from 0.
StorageResult<void> AuditLog::resume_from_generations() {
  auto list = list_audit_generations(path_);
  if (!list) return std::unexpected(list.error());
  if (!list->usable()) return std::unexpected(audit_generations_unusable());
  std::uint32_t newer_version = version_;
  AuditChain newer_seed = chain_;
  // Starts at 1 because usable() has proved that index 0 is the live file.
  for (std::size_t i = 1; i < list->generations.size(); ++i) {
    auto report = verify_audit_file(list->generations[i].path, keyed_);
    if (!report) return std::unexpected(report.error());
    if (!report->clean || report->header.database_file_id != database_file_id_) {
      return std::unexpected(
          audit_error("cannot resume sequence from an invalid audit predecessor"));
    }
    // Between two version-2 files, the newer one's seed must equal the older one's final chain
    // value; this ties the files together. The comparison is skipped when either side is version
    // 1.
    if (newer_version == 2 && report->header.version == 2 && newer_seed != report->final_chain) {
      return std::unexpected(
          audit_error("audit predecessor seed does not match the older segment tip"));
    }
    if (report->has_entries) {
      last_sequence_ = report->last_sequence;
      return {};
    }
    // An empty generation is stepped over, but its version and seed become what the next older
    // file is compared with.
    newer_version = report->header.version;
    newer_seed = report->header.seed;
  }
  last_sequence_ = 0;
  return {};
}

AuditLog::~AuditLog() {
  if (created_by_this_open_) {
    delete_created_files();
  } else if (live_.is_open()) {
    // The last append's header rewrite was not flushed on its own.
    (void)live_.sync_data();
  }
}

void AuditLog::delete_created_files() {
  (void)live_.close();
  (void)resolve_rotation_work(path_, keyed_);
  // Listed only after rotation work has been resolved, so that the list reflects the settled file
  // names. Errors are dropped throughout, as the destructor calling this has no way to return
  // them.
  auto list = list_audit_generations(path_);
  if (list) {
    // Goes from the highest number down to the live file, for example 2, 1, 0. Stopping halfway
    // then leaves a list without gaps that still starts with the live file.
    for (auto it = list->generations.rbegin(); it != list->generations.rend(); ++it) {
      (void)platform::remove_file_durable(it->path);
    }
  }
  (void)clean_rotation_work(path_);
  (void)audit_sync_parent(path_);
}

StorageResult<void> AuditLog::append(std::uint16_t kind, std::span<const std::uint8_t> detail) {
  std::lock_guard lock(mutex_);
  return append_locked(kind, detail);
}

StorageResult<void> AuditLog::close() {
  std::lock_guard lock(mutex_);
  // The sync below runs even if this append fails, because an earlier header count may still be
  // unflushed. The append's own error takes precedence over a sync error.
  auto appended = append_locked(kAuditKindClosed, {});
  if (live_.is_open()) {
    if (auto r = live_.sync_data(); !r && appended) return std::unexpected(audit_error(r.error()));
  }
  return appended;
}

void AuditLog::mark_first_entry_written() {
  std::lock_guard lock(mutex_);
  created_by_this_open_ = false;
}

// The caller must hold mutex_. Failures found before the files are touched, such as an oversized
// detail, do not poison the log; a failure to resolve, measure or rotate does. A failed write
// poisons it only if the rollback fails too.
StorageResult<void> AuditLog::append_locked(std::uint16_t kind,
                                            std::span<const std::uint8_t> detail) {
  if (poisoned_) return std::unexpected(poisoned_error());
  if (detail.size() > kAuditMaxDetailSize) {
    return std::unexpected(
        audit_error("audit entry detail exceeds 65535 bytes", platform::OsErrorKind::InvalidInput));
  }
  // Adding one would wrap to 0 and break the strict ordering.
  if (last_sequence_ == kMaxU64)
    return std::unexpected(audit_error("audit sequence number overflow"));
  if (auto r = resolve_rotation_work(path_, keyed_, hook_); !r) {
    poisoned_ = true;
    return r;
  }
  if (!live_.is_open()) {
    poisoned_ = true;
    return std::unexpected(audit_error("audit writer has no live file; reopen the database"));
  }
  auto size = live_.length();
  if (!size) {
    poisoned_ = true;
    return std::unexpected(audit_error(size.error()));
  }
  // The size is tested before the write, so a file can pass the limit by one entry: at the default
  // of 10485760, a file of 10485759 bytes still takes the next entry, and the append after that
  // rotates. Requiring an entry keeps a very small limit from rotating empty files again and
  // again.
  if (entry_count_ > 0 && *size >= rotate_at_bytes_) {
    if (auto r = rotate_locked(); !r) {
      poisoned_ = true;
      return r;
    }
    // live_ is now the new file, so the old length would put the entry at the wrong offset.
    size = live_.length();
    if (!size) {
      poisoned_ = true;
      return std::unexpected(audit_error(size.error()));
    }
  }
  if (entry_count_ == kMaxU64) return std::unexpected(audit_error("audit entry count overflow"));

  std::uint64_t sequence = last_sequence_ + 1;
  auto fields = encode_audit_entry_fields(platform::wall_clock_nanos(), sequence, kind, detail);
  // Must come after any rotation, since that can change chain_. Each tag depends on the one before
  // it, which is what links the entries.
  AuditChain tag = compute_audit_entry_tag(keyed_, chain_, fields);
  std::array<std::uint8_t, 4> marker{};
  put_u32_le(marker.data(), kAuditEntryMarker);

  const std::uint64_t start = *size;
  // The entry is laid out as marker, fields, tag: with start at 1000 and 100 bytes of fields, they
  // begin at 1000, 1004 and 1104. The marker goes first so that an interrupted write is recognised
  // as torn on the next open. A single sync at the end covers all three.
  auto written = [&]() -> StorageResult<void> {
    if (auto r = live_.write_all_at(start, marker); !r)
      return std::unexpected(audit_error(r.error()));
    if (auto r = audit_fault_point(hook_, "append-marker-written"); !r) return r;
    if (auto r = live_.write_all_at(start + 4, fields); !r) {
      return std::unexpected(audit_error(r.error()));
    }
    if (auto r = live_.write_all_at(start + 4 + fields.size(), tag); !r) {
      return std::unexpected(audit_error(r.error()));
    }
    if (auto r = live_.sync_data(); !r) return std::unexpected(audit_error(r.error()));
    return {};
  }();
  if (!written) {
    // Cuts the file back to where the entry began. Sequence and chain have not advanced yet, so
    // after a successful rollback the next append can reuse the same number. If the cut or its
    // sync fails, the file's end is unknown and the log is poisoned.
    auto rolled_back = [&]() -> StorageResult<void> {
      if (auto r = audit_fault_point(hook_, "append-rollback"); !r) return r;
      if (auto r = live_.set_length(start); !r) return std::unexpected(audit_error(r.error()));
      if (auto r = live_.sync_data(); !r) return std::unexpected(audit_error(r.error()));
      return {};
    }();
    if (!rolled_back) {
      poisoned_ = true;
      return std::unexpected(audit_double_failure("audit append failed", written.error(),
                                                  "rollback", rolled_back.error()));
    }
    return written;
  }

  last_sequence_ = sequence;
  chain_ = tag;
  ++entry_count_;
  // Not flushed here: the next append's flush covers it, and so does the drop.
  std::array<std::uint8_t, 8> count{};
  // A stale count on disk does not mislead a later open, which counts the entries itself.
  put_u64_le(count.data(), entry_count_);
  auto rewritten = [&]() -> StorageResult<void> {
    if (auto r = audit_fault_point(hook_, "append-count-rewrite"); !r) return r;
    if (auto r = live_.write_all_at(kAuditHeaderEntryCountOffset, count); !r) {
      return std::unexpected(audit_error(r.error()));
    }
    return {};
  }();
  // The entry is durable, so the append stands; the header is now suspect.
  if (!rewritten) poisoned_ = true;
  return {};
}

// Commits a new live file and switches to it; the caller must hold mutex_ and poisons the log on
// any error. Members stay unchanged until the commit succeeds. last_sequence_ is not reset, so
// numbering continues in the new file.
StorageResult<void> AuditLog::rotate_locked() {
  AuditRotationRequest request;
  request.live_path = path_;
  request.retention = max_rotated_files_;
  request.new_header.version = version_;
  request.new_header.database_file_id = database_file_id_;
  request.new_header.created_at = platform::wall_clock_nanos();
  request.new_header.entry_count = 0;
  // In version 2 the new file starts from the old file's last tag, the link
  // resume_from_generations checks. Version 1 starts each file with a fresh chain.
  request.new_header.seed = version_ == 2 ? chain_ : AuditChain{};
  auto committed = commit_audit_rotation(request, keyed_, hook_);
  if (!committed) return std::unexpected(committed.error());
  (void)live_.close();
  live_ = std::move(committed->new_live);
  chain_ = request.new_header.seed;
  entry_count_ = 0;
  created_at_ = request.new_header.created_at;
  // Past the commit point: a failure here is finished by the next resolution.
  return finish_committed_rotation(path_, committed->record, hook_);
}

// The getters take the lock, so they wait for a running append or rotation. Two separate calls can
// still fall on either side of an append, so their results need not belong to the same entry.
std::uint32_t AuditLog::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}
std::uint64_t AuditLog::last_sequence() const {
  std::lock_guard lock(mutex_);
  return last_sequence_;
}
std::uint64_t AuditLog::entry_count() const {
  std::lock_guard lock(mutex_);
  return entry_count_;
}
AuditChain AuditLog::chain() const {
  std::lock_guard lock(mutex_);
  return chain_;
}
bool AuditLog::poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}
bool AuditLog::created_by_this_open() const {
  std::lock_guard lock(mutex_);
  return created_by_this_open_;
}

StorageResult<void> append_audit_entry(AuditLog* log, std::uint16_t kind,
                                       std::span<const std::uint8_t> detail) {
  if (log == nullptr) return {};
  return log->append(kind, detail);
}

}  // namespace keldorn
