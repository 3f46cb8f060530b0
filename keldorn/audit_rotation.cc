/*
 * Moves the live log and its numbered generations into a work directory, then publishes them one
 * number higher behind a freshly created live file. commit_audit_rotation prepares everything
 * inside the work directory first, and the prepared record has to be in place before
 * move_generations makes its first rename, because a rollback takes the list of files to restore
 * from that record. clean_rotation_work undoes the stages before the record, roll_back_rotation
 * the moves after it. On success the caller receives the open live file together with the record,
 * and the work directory still exists.
 */
#include "keldorn/audit_rotation.h"

#include <array>

#include "keldorn/audit_files.h"
#include "keldorn/audit_generations.h"
#include "keldorn/audit_paths.h"
#include "keldorn/audit_rotation_recovery.h"
#include "platform/path_kind.h"
#include "platform/system.h"

namespace keldorn {

namespace {

StorageError rotation_failed(const StorageError& failure, const StorageError& rollback) {
  return audit_double_failure("audit rotation failed", failure, "rollback", rollback);
}

StorageResult<std::uint64_t> random_rotation_id() {
  std::array<std::uint8_t, 8> bytes{};
  if (auto r = platform::fill_random(bytes); !r) return std::unexpected(audit_error(r.error()));
  return get_u64_le(bytes.data());
}

// Steps 6 to 9: stage every generation, publish the new live file and the renumbered
// generations, and open the new live file.
StorageResult<platform::File> move_generations(const std::string& live_path,
                                               const RotationRecord& record,
                                               const AuditFaultHook& hook) {
  std::string work = audit_rotation_work_path(live_path);
  // Every old name is vacated before any file is published, so no rename lands on a name still in
  // use. Generations 0, 1 and 2 all go to staged paths first, and only then does 0 take the name
  // of 1.
  for (std::uint32_t g : record.generations) {
    if (auto r = audit_rename(audit_generation_path(live_path, g), rotation_staged_path(work, g));
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r = audit_fault_point(hook, fmt::format("rotation-staged-{}", g)); !r) {
      return std::unexpected(r.error());
    }
  }
  // This rename is the marker roll_back_rotation looks for: while the new file is still in the
  // work directory, the live path has not been replaced.
  if (auto r = audit_rename(rotation_new_path(work), live_path); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = audit_fault_point(hook, "rotation-new-published"); !r) {
    return std::unexpected(r.error());
  }
  for (std::uint32_t g : record.generations) {
    // With retention 3 and generations 0 to 3, files 0, 1 and 2 become 1, 2 and 3, while 3 stays
    // staged. It is deleted only after the commit, so a rollback can still restore it.
    if (g >= record.retention) continue;
    if (auto r =
            audit_rename(rotation_staged_path(work, g), audit_generation_path(live_path, g + 1));
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r = audit_fault_point(hook, fmt::format("rotation-published-{}", g)); !r) {
      return std::unexpected(r.error());
    }
  }
  return open_regular_read_write(live_path);
}

}  // namespace

StorageResult<CommittedAuditRotation> commit_audit_rotation(const AuditRotationRequest& request,
                                                            const crypto::HmacSha256& keyed,
                                                            const AuditFaultHook& hook) {
  const std::string& live_path = request.live_path;
  std::string work = audit_rotation_work_path(live_path);

  // An existing work directory makes this fail, so a rotation does not start on top of an
  // unresolved one.
  if (auto r = platform::create_directory_exclusive(work); !r) {
    return std::unexpected(audit_error(r.error()));
  }
  if (auto r = audit_sync_parent(live_path); !r) return std::unexpected(r.error());
  if (auto r = audit_fault_point(hook, "rotation-work-created"); !r) {
    return std::unexpected(r.error());
  }
  {
    auto fresh = create_audit_file(rotation_new_path(work), request.new_header);
    if (!fresh) {
      (void)clean_rotation_work(live_path);
      return std::unexpected(fresh.error());
    }
    if (auto r = fresh->close(); !r) {
      (void)clean_rotation_work(live_path);
      return std::unexpected(audit_error(r.error()));
    }
  }
  if (auto r = audit_fault_point(hook, "rotation-new-created"); !r) {
    return std::unexpected(r.error());
  }

  auto list = list_audit_generations(live_path);
  if (!list) {
    if (auto c = clean_rotation_work(live_path); !c) {
      return std::unexpected(rotation_failed(list.error(), c.error()));
    }
    return std::unexpected(list.error());
  }
  if (!list->usable()) {
    (void)clean_rotation_work(live_path);
    return std::unexpected(audit_generations_unusable());
  }

  // The same record is written for both kinds, id and time included, because resolve_rotation_work
  // requires the two to be equal.
  RotationRecord record;
  record.time = platform::wall_clock_nanos();
  record.retention = request.retention;
  for (const auto& g : list->generations) record.generations.push_back(g.number);
  auto id = random_rotation_id();
  if (!id) {
    (void)clean_rotation_work(live_path);
    return std::unexpected(id.error());
  }
  record.rotation_id = *id;
  if (auto r = write_rotation_record(work, RotationRecordKind::Prepared, record, keyed, hook); !r) {
    (void)clean_rotation_work(live_path);
    return std::unexpected(r.error());
  }
  if (auto r = audit_fault_point(hook, "rotation-prepared"); !r) return std::unexpected(r.error());

  auto committed = [&]() -> StorageResult<platform::File> {
    auto live = move_generations(live_path, record, hook);
    if (!live) return live;
    // Both directories changed by the renames are synced before the committed record is written,
    // so the record cannot become durable ahead of the moves it vouches for.
    auto durable = [&]() -> StorageResult<void> {
      if (auto r = audit_fault_point(hook, "rotation-live-opened"); !r) return r;
      if (auto r = audit_sync_parent(live_path); !r) return r;
      if (auto r = audit_sync_directory(work); !r) return r;
      return write_rotation_record(work, RotationRecordKind::Committed, record, keyed, hook);
    }();
    // The handle is closed first because the rollback renames the file at the live path back into
    // the work directory.
    if (!durable) {
      (void)live->close();
      return std::unexpected(durable.error());
    }
    return live;
  }();
  if (!committed) {
    if (auto r = roll_back_rotation(live_path, record); !r) {
      return std::unexpected(rotation_failed(committed.error(), r.error()));
    }
    return std::unexpected(committed.error());
  }
  // Past the commit point nothing is rolled back. An error here leaves the committed record in
  // place, and resolve_rotation_work finishes the job from it.
  if (auto r = audit_fault_point(hook, "rotation-committed"); !r) return std::unexpected(r.error());
  return CommittedAuditRotation{std::move(*committed), std::move(record)};
}

}  // namespace keldorn
