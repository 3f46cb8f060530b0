/*
 * Opens an existing file: picks which of its two commit slots is in force, settles an interrupted
 * commit on disk and builds a manager on the result. Both slots are judged and the chosen one is
 * bounds-checked before anything is written. The header is then read again to decide whether the
 * file can be switched to requiring authenticated slots. The backend moves into the manager only
 * after the last step that returns an error.
 */
#include <algorithm>
#include <array>

#include "keldorn-txn/file_header.h"
#include "keldorn-txn/manager.h"

namespace keldorn::txn {
namespace {

using MacKey = std::span<const std::uint8_t, kSlotMacKeySize>;

// A legacy slot whose checksum matches is not just a damaged one. Where authentication is
// required, open_checked refuses the whole file over it instead of passing over the slot.
bool legacy_but_sound(const CommitSlot& slot) {
  return slot.status == SlotStatus::Legacy && slot.merkle_state != MerkleState::Invalid &&
         slot_checksum_ok(slot);
}

// The requirement only shuts out slots of another status; the checksum and MAC checks apply with
// or without it.
bool slot_valid(const CommitSlot& slot, bool require_authenticated, MacKey mac_key) {
  return slot.status != SlotStatus::Malformed && slot.merkle_state != MerkleState::Invalid &&
         (!require_authenticated || slot.status == SlotStatus::Authenticated) &&
         slot_checksum_ok(slot) && verify_commit_slot_mac(slot, mac_key);
}

StorageResult<FileHeader> read_header(io::PageIo& storage) {
  FileHeaderBytes bytes{};
  if (auto read = storage.read_at(0, bytes); !read) return std::unexpected(read.error());
  return parse_file_header(bytes);
}

StorageResult<ManagerHandle> open_checked(std::unique_ptr<io::PageIo>& storage,
                                          std::span<const std::uint8_t> data_key,
                                          std::span<const std::uint8_t> mac_key_bytes,
                                          std::uint32_t mac_domain, std::uint64_t cache_pages,
                                          std::uint8_t commit_mode, bool require_authenticated) {
  if (mac_key_bytes.size() != kSlotMacKeySize) {
    return std::unexpected(StorageError::bad_passphrase());
  }
  const MacKey mac_key(mac_key_bytes.data(), kSlotMacKeySize);
  auto header = read_header(*storage);
  if (!header) return std::unexpected(header.error());

  // `a` is the slot the header names as active and `b` the other one, whichever is newer.
  const unsigned a = header->active_index();
  const CommitSlot& slot_a = header->slots[a];
  const CommitSlot& slot_b = header->slots[1 - a];
  // The caller or the file's own policy can demand authentication, and neither can waive the
  // other's demand.
  const bool req = require_authenticated || header->requires_authenticated_slots();
  if (req && (legacy_but_sound(slot_a) || legacy_but_sound(slot_b))) {
    return std::unexpected(StorageError::slot_downgrade_detected());
  }
  const bool a_valid = slot_valid(slot_a, req, mac_key);
  const bool b_valid = slot_valid(slot_b, req, mac_key);
  const bool in_progress = header->commit_in_progress();
  const bool b_newer = a_valid && b_valid && slot_a.txn_id < slot_b.txn_id;
  // Byte 20 is covered by no MAC. Without a commit in progress the newer valid slot is
  // in force whatever its active bit says, so a damaged bit cannot drop an acknowledged
  // commit; at worst a crash before the switch keeps a complete commit never
  // acknowledged. With one in progress the newer slot was never switched on.
  const bool rollback = in_progress && b_newer;
  // With slot 0 active at transaction 7 and slot 1 at 8, both valid, slot 1 is chosen when no
  // commit is in progress and slot 0 when one is. Equal ids keep the active slot. If the active
  // slot is not valid, the other is taken whenever it is valid, in progress or not.
  unsigned chosen_index;
  if (a_valid && (rollback || !b_newer)) {
    chosen_index = a;
  } else if (b_valid) {
    chosen_index = 1 - a;
  } else {
    return std::unexpected(StorageError::database_corrupted());
  }
  const CommitSlot chosen = header->slots[chosen_index];
  // A slot can pass its checksum and MAC and still carry this bit; the open then fails and does
  // not fall back to the other slot.
  if ((chosen.txn_id & kCorruptTxnIdBit) != 0) {
    return std::unexpected(StorageError::database_corrupted());
  }
  // high_water is an exclusive bound: at 1, only page 0 passes. A slot with high_water 0 has no
  // pages to check against.
  if (chosen.high_water != 0) {
    if (chosen.root_page >= chosen.high_water) {
      return std::unexpected(StorageError::page_out_of_bounds(chosen.root_page));
    }
    if (chosen.pending_free_head != kNoPage && chosen.pending_free_head >= chosen.high_water) {
      return std::unexpected(StorageError::page_out_of_bounds(chosen.pending_free_head));
    }
  }

  if (in_progress) {
    if (rollback) {
      // The newer slot was written but never switched on: the old commit stands.
      const auto bytes = serialize_commit_slot(slot_a);
      // Both slots then hold the old commit, so the undone transaction cannot be picked as the
      // newer one at a later open.
      if (auto w = storage->write_at(commit_slot_offset(1 - a), bytes); !w) {
        return std::unexpected(w.error());
      }
    }
    // The bare index, 0 or 1, replaces the whole byte, which drops the in-progress mark and makes
    // the chosen slot the active one. This is done without a rollback too, for example when only
    // the other slot was valid.
    const std::uint8_t flag_byte[1] = {static_cast<std::uint8_t>(chosen_index)};
    if (auto w = storage->write_at(kCommitFlagsOffset, flag_byte); !w) {
      return std::unexpected(w.error());
    }
    if (auto s = storage->sync_storage(); !s) return std::unexpected(s.error());
  }

  // The repair may have rewritten a slot, so the policy is decided on what the file holds now.
  auto reread = read_header(*storage);
  if (!reread) return std::unexpected(reread.error());
  bool file_requires = reread->requires_authenticated_slots();
  if (!file_requires) {
    const bool both_authenticated =
        std::all_of(reread->slots.begin(), reread->slots.end(), [&](const CommitSlot& s) {
          return s.status == SlotStatus::Authenticated && s.merkle_state != MerkleState::Invalid &&
                 slot_checksum_ok(s) && verify_commit_slot_mac(s, mac_key);
        });
    // Waits for both slots because, once the bit is set, a sound legacy slot left in either place
    // would make the next open fail as a downgrade.
    if (both_authenticated) {
      const std::uint8_t policy[1] = {
          static_cast<std::uint8_t>(reread->slot_policy | kRequireAuthenticatedBit)};
      if (auto w = storage->write_at(kSlotPolicyOffset, policy); !w) {
        return std::unexpected(w.error());
      }
      if (auto s = storage->sync_storage(); !s) return std::unexpected(s.error());
      file_requires = true;
    }
  }

  auto length = storage->file_len();
  if (!length) return std::unexpected(length.error());

  auto manager = std::make_unique<TxnManager>(data_key, mac_key_bytes, std::move(storage),
                                              mac_domain, cache_pages, commit_mode);
  // Ids go on from the chosen commit, so after a rollback from 8 to 7 the next transaction is 8
  // again.
  manager->next_txn_id.store(chosen.txn_id + 1);
  manager->commit = std::make_shared<const CommitSlot>(chosen);
  manager->active_slot = static_cast<std::uint8_t>(chosen_index);
  manager->commit_flags = static_cast<std::uint8_t>(chosen_index);
  manager->file_length = *length;
  manager->require_authenticated = require_authenticated || file_requires;
  return manager;
}

}  // namespace

StorageResult<ManagerHandle> open_manager(std::unique_ptr<io::PageIo> storage,
                                          std::span<const std::uint8_t> data_key,
                                          std::span<const std::uint8_t> mac_key,
                                          std::uint32_t mac_domain, std::uint64_t cache_pages,
                                          std::uint8_t commit_mode, bool require_authenticated) {
  // On failure `storage` still owns the backend and closes it on return.
  return open_checked(storage, data_key, mac_key, mac_domain, cache_pages, commit_mode,
                      require_authenticated);
}

}  // namespace keldorn::txn
