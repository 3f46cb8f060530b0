/*
 * Brings the audit files to one consistent set of names after a rotation, either the old set or
 * the new one, and then removes the work directory. resolve_rotation_work reads the records and
 * chooses between finishing, rolling back and plain cleaning; commit_audit_rotation also calls the
 * last two directly. No progress counter is kept: the steps work out what has been done from which
 * files exist at their old, staged and published paths. The order in which records are deleted
 * matters, because the records left behind decide what the next run does.
 */
#include "keldorn/audit_rotation_recovery.h"

#include <vector>

#include "keldorn/audit_error.h"
#include "keldorn/audit_files.h"
#include "keldorn/audit_generations.h"
#include "keldorn/audit_paths.h"
#include "platform/filesystem.h"
#include "platform/path_kind.h"

namespace keldorn {

namespace {

StorageError artifact(const std::string& path) {
  return audit_error(fmt::format("unexpected audit rotation artifact: {}", path));
}

// Removes the staging files ("new", both records and both temporaries), then the work
// directory, which must be empty by then.
StorageResult<void> remove_work_directory(const std::string& live_path, const std::string& work) {
  for (const std::string& path :
       {rotation_new_path(work), rotation_record_path(work, RotationRecordKind::Prepared),
        rotation_record_path(work, RotationRecordKind::Committed),
        rotation_record_temp_path(work, RotationRecordKind::Prepared),
        rotation_record_temp_path(work, RotationRecordKind::Committed)}) {
    if (auto r = remove_regular_file_if_present(path); !r) return r;
  }
  // Staged generations are not among the names removed above. One that is still here makes the
  // directory non-empty and ends in an error, instead of log data being deleted with the
  // directory.
  auto names = platform::list_directory(work);
  if (!names) return std::unexpected(audit_error(names.error()));
  if (!names->empty()) return std::unexpected(artifact(work + "/" + names->front()));
  if (auto r = platform::remove_directory_durable(work); !r) {
    return std::unexpected(audit_error(r.error()));
  }
  return audit_sync_parent(live_path);
}

// Lists the names that must exist after the commit: 0 for the new live log, and g + 1 for each
// generation kept. Retention 3 with generations 0 to 3 gives 0, 1, 2, 3; generations 0 and 1 give
// 0, 1, 2. The result is ascending because the record's list is, and the caller compares it
// element by element.
std::vector<std::uint32_t> published_numbers(const RotationRecord& record) {
  std::vector<std::uint32_t> out{0};
  for (std::uint32_t g : record.generations) {
    if (g < record.retention) out.push_back(g + 1);
  }
  return out;
}

}  // namespace

StorageResult<void> resolve_rotation_work(const std::string& live_path,
                                          const crypto::HmacSha256& keyed,
                                          const AuditFaultHook& hook) {
  std::string work = audit_rotation_work_path(live_path);
  auto kind = platform::path_kind(work);
  if (!kind) return std::unexpected(audit_error(kind.error()));
  if (*kind == platform::PathKind::Missing) return {};
  if (*kind != platform::PathKind::Directory) {
    return std::unexpected(audit_error("audit rotation work path is not a directory"));
  }
  auto prepared = read_rotation_record(work, RotationRecordKind::Prepared, keyed);
  if (!prepared) return std::unexpected(prepared.error());
  auto committed = read_rotation_record(work, RotationRecordKind::Committed, keyed);
  if (!committed) return std::unexpected(committed.error());
  // Both records are present after a crash between the commit and the clean-up, since the prepared
  // one is not removed before then. They were written from one record, so a difference means they
  // do not describe the same rotation, and the function stops before touching a file.
  if (*prepared && *committed) {
    if (!(**prepared == **committed)) {
      return std::unexpected(audit_error("audit rotation prepared and committed records disagree"));
    }
    return finish_committed_rotation(live_path, **committed, hook);
  }
  // The committed record alone means an earlier clean-up had already removed the prepared one.
  if (*committed) return finish_committed_rotation(live_path, **committed, hook);
  if (*prepared) return roll_back_rotation(live_path, **prepared);
  // No record means the rotation stopped before the prepared record got its final name, or a
  // clean-up had already deleted the records. A leftover temporary does not count as a record.
  return clean_rotation_work(live_path);
}

// Compares the names on disk with those the record implies, and deletes the generations beyond the
// retention only once the published names match. It can run again after an interruption, because a
// dropped generation that is already gone is accepted.
StorageResult<void> verify_committed_rotation(const std::string& live_path,
                                              const RotationRecord& record) {
  std::string work = audit_rotation_work_path(live_path);
  auto live = audit_path_exists(live_path);
  if (!live) return std::unexpected(live.error());
  auto fresh = audit_path_exists(rotation_new_path(work));
  if (!fresh) return std::unexpected(fresh.error());
  // The commit moved "new" to the live path, so the live file must exist and "new" must not.
  if (!*live || *fresh) {
    return std::unexpected(audit_error("committed audit rotation is missing its live successor"));
  }
  if (auto r = require_regular_file(live_path); !r) return r;

  auto list = list_audit_generations(live_path);
  if (!list) {
    return std::unexpected(audit_error(fmt::format("cannot inspect committed audit rotation: {}",
                                                   audit_error_text(list.error()))));
  }
  std::vector<std::uint32_t> listed;
  for (const auto& g : list->generations) listed.push_back(g.number);
  // The match is exact: for a record of 0 and 1 with retention 3 the listing must be 0, 1, 2. An
  // extra or missing number is an error.
  if (list->malformed || listed != published_numbers(record)) {
    return std::unexpected(
        audit_error("committed audit generations do not match the authenticated rotation record"));
  }
  for (const auto& g : list->generations) {
    if (auto r = require_regular_file(g.path); !r) return r;
  }
  for (std::uint32_t g : record.generations) {
    auto staged = audit_path_exists(rotation_staged_path(work, g));
    if (!staged) return std::unexpected(staged.error());
    // A kept generation belongs under its published name only, so a file still at its staged path
    // contradicts the committed record.
    if (g < record.retention) {
      if (*staged) {
        return std::unexpected(
            audit_error(fmt::format("committed audit generation {} was not published", g)));
      }
    } else if (*staged) {
      // A generation beyond the retention: the rotation drops it.
      if (auto r = remove_regular_file_if_present(rotation_staged_path(work, g)); !r) return r;
    }
  }
  // The deletions are synced here, before clean_committed_rotation removes the records that
  // account for them.
  if (auto r = audit_sync_parent(live_path); !r) return r;
  return audit_sync_directory(work);
}

StorageResult<void> clean_committed_rotation(const std::string& live_path,
                                             const AuditFaultHook& hook) {
  std::string work = audit_rotation_work_path(live_path);
  // The prepared record goes first and the committed one stays. A crash in between then leaves the
  // committed record alone, which resolves to finishing; the reverse order could leave the
  // prepared one alone and roll back a rotation that had committed. The sync after the loop fixes
  // this order on disk.
  for (const std::string& path : {rotation_record_path(work, RotationRecordKind::Prepared),
                                  rotation_record_temp_path(work, RotationRecordKind::Prepared),
                                  rotation_record_temp_path(work, RotationRecordKind::Committed)}) {
    if (auto r = remove_regular_file_if_present(path); !r) return r;
  }
  if (auto r = audit_sync_directory(work); !r) return r;
  if (auto r = audit_fault_point(hook, "rotation-prepared-removed"); !r) return r;
  std::string committed = rotation_record_path(work, RotationRecordKind::Committed);
  auto names = platform::list_directory(work);
  if (!names) return std::unexpected(audit_error(names.error()));
  // A stray file stops the clean-up while the committed record still exists, so the next
  // resolution starts from the same decision.
  for (const std::string& name : *names) {
    if (name != "committed") return std::unexpected(artifact(work + "/" + name));
  }
  // A crash after this leaves an empty directory without records, which resolve_rotation_work
  // passes to clean_rotation_work.
  if (auto r = remove_regular_file_if_present(committed); !r) return r;
  if (auto r = audit_sync_directory(work); !r) return r;
  if (auto r = audit_fault_point(hook, "rotation-committed-removed"); !r) return r;
  names = platform::list_directory(work);
  if (!names) return std::unexpected(audit_error(names.error()));
  if (!names->empty()) return std::unexpected(artifact(work + "/" + names->front()));
  if (auto r = platform::remove_directory_durable(work); !r) {
    return std::unexpected(audit_error(r.error()));
  }
  return audit_sync_parent(live_path);
}

StorageResult<void> finish_committed_rotation(const std::string& live_path,
                                              const RotationRecord& record,
                                              const AuditFaultHook& hook) {
  // Verification has to come first, because the clean-up deletes the record that the check depends
  // on.
  if (auto r = verify_committed_rotation(live_path, record); !r) return r;
  if (auto r = audit_fault_point(hook, "rotation-verified"); !r) return r;
  return clean_committed_rotation(live_path, hook);
}

// Restores the names from before the rotation. Whether "new" is still in the work directory
// decides between two cases: if it is gone, publishing had begun and is reversed first; if it is
// there, only staging needs undoing. Both cases walk the generations from highest to lowest, so
// the live path is restored last.
StorageResult<void> roll_back_rotation(const std::string& live_path, const RotationRecord& record) {
  std::string work = audit_rotation_work_path(live_path);
  std::string fresh = rotation_new_path(work);
  auto fresh_present = audit_path_exists(fresh);
  if (!fresh_present) return std::unexpected(fresh_present.error());
  const auto& gens = record.generations;

  if (!*fresh_present) {
    // The new live file had been moved into place: undo the publishing first.
    for (auto it = gens.rbegin(); it != gens.rend(); ++it) {
      std::uint32_t g = *it;
      // A generation beyond the retention was never published, so it is still at its staged path.
      if (g >= record.retention) continue;
      std::string staged = rotation_staged_path(work, g);
      auto present = audit_path_exists(staged);
      if (!present) return std::unexpected(present.error());
      // Either publishing had not reached this generation, or an earlier rollback already moved it
      // back.
      if (*present) continue;
      std::string published = audit_generation_path(live_path, g + 1);
      auto there = audit_path_exists(published);
      if (!there) return std::unexpected(there.error());
      if (!*there) {
        return std::unexpected(
            audit_error(fmt::format("missing published audit generation {}", g + 1)));
      }
      if (auto r = audit_rename(published, staged); !r) return r;
    }
    auto live = audit_path_exists(live_path);
    if (!live) return std::unexpected(live.error());
    if (!*live) {
      return std::unexpected(audit_error("published audit successor is missing during rollback"));
    }
    if (auto r = require_regular_file(live_path); !r) return r;
    // The live path holds the new file here, not the old log, and has to be vacated for generation
    // 0. Once "new" is back in the work directory, a rollback interrupted during the restoring
    // loop below continues in the other branch.
    if (auto r = audit_rename(live_path, fresh); !r) return r;
    for (auto it = gens.rbegin(); it != gens.rend(); ++it) {
      std::uint32_t g = *it;
      std::string staged = rotation_staged_path(work, g);
      std::string home = audit_generation_path(live_path, g);
      auto staged_present = audit_path_exists(staged);
      if (!staged_present) return std::unexpected(staged_present.error());
      auto home_taken = audit_path_exists(home);
      if (!home_taken) return std::unexpected(home_taken.error());
      // All generations, including those beyond the retention, must be staged by now with their
      // old names free. Otherwise the rename would lack its source or meet a file already in
      // place.
      if (!*staged_present || *home_taken) {
        return std::unexpected(audit_error(fmt::format("cannot restore audit generation {}", g)));
      }
      if (auto r = audit_rename(staged, home); !r) return r;
    }
  } else {
    // The live path was never replaced: move back whatever had been staged.
    for (auto it = gens.rbegin(); it != gens.rend(); ++it) {
      std::uint32_t g = *it;
      std::string staged = rotation_staged_path(work, g);
      std::string home = audit_generation_path(live_path, g);
      auto staged_present = audit_path_exists(staged);
      if (!staged_present) return std::unexpected(staged_present.error());
      auto home_taken = audit_path_exists(home);
      if (!home_taken) return std::unexpected(home_taken.error());
      // A generation must be in exactly one of its two places. If staging stopped after 0 and 1,
      // generation 2 is still at home and is only checked, while 1 and 0 are moved back. Finding
      // both files, or neither, is an error because the right one cannot be told.
      if (*staged_present == *home_taken) {
        return std::unexpected(audit_error(
            fmt::format("ambiguous audit rotation staging state for generation {}", g)));
      }
      if (*staged_present) {
        if (auto r = audit_rename(staged, home); !r) return r;
      } else if (auto r = require_regular_file(home); !r) {
        return r;
      }
    }
  }
  if (auto r = remove_regular_file_if_present(fresh); !r) return r;
  // Names changed in both directories, so both are synced before the prepared record is deleted.
  if (auto r = audit_sync_parent(live_path); !r) return r;
  if (auto r = audit_sync_directory(work); !r) return r;
  return remove_work_directory(live_path, work);
}

StorageResult<void> clean_rotation_work(const std::string& live_path) {
  auto live = audit_path_exists(live_path);
  if (!live) return std::unexpected(live.error());
  // Without a live log the directory is left alone, since removing it would also delete the "new"
  // file inside.
  if (!*live) {
    return std::unexpected(audit_error("audit rotation work exists but the live log is missing"));
  }
  if (auto r = require_regular_file(live_path); !r) return r;
  return remove_work_directory(live_path, audit_rotation_work_path(live_path));
}

}  // namespace keldorn
