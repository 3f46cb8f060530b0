/*
 * Lays down a fresh database file and returns a manager over it. The header goes first, with two
 * sealed placeholder slots of transaction 0, then the encrypted empty root leaf as page 0, then
 * the first real commit in slot 0, and one sync closes the sequence. The manager's commit state is
 * filled in only after that sync. The backend moves into the manager partway through, and later
 * failures move it back before they return.
 */
#include "keldorn-crypto/blake3.h"
#include "keldorn-txn/file_header.h"
#include "keldorn-txn/manager.h"

namespace keldorn::txn {
namespace {

// Fills both header slots and is the base of the first commit. A high_water of 0 says that no page
// exists yet, and open_manager skips its page bounds checks for such a slot.
CommitSlot initial_slot(std::span<const std::uint8_t, kKeyCheckSize> key_check) {
  CommitSlot slot;
  slot.txn_id = 0;
  slot.root_page = 0;
  slot.root_depth = 0;
  slot.merkle_state = MerkleState::On;
  slot.entry_count = 0;
  slot.catalog_root = kNoPage;
  slot.high_water_copy = 0;
  slot.high_water = 0;
  slot.pending_free_head = kNoPage;
  slot.mac_domain = 1;
  std::copy(key_check.begin(), key_check.end(), slot.key_check.begin());
  return slot;
}

StorageResult<ManagerHandle> create_checked(std::unique_ptr<io::PageIo>& storage,
                                            std::span<const std::uint8_t> data_key,
                                            std::span<const std::uint8_t> mac_key_bytes,
                                            std::uint32_t mac_domain, std::uint64_t file_id,
                                            std::span<const std::uint8_t, kKeyCheckSize> key_check,
                                            std::uint64_t cache_pages, std::uint8_t commit_mode) {
  // Must come before the fixed-extent span below, which is undefined for a key of another length.
  if (mac_key_bytes.size() != kSlotMacKeySize) {
    return std::unexpected(StorageError::bad_passphrase());
  }
  const std::span<const std::uint8_t, kSlotMacKeySize> mac_key(mac_key_bytes.data(),
                                                               kSlotMacKeySize);
  FileHeader header;
  header.commit_flags = 0;
  header.slot_policy = kRequireAuthenticatedBit;
  header.file_id = file_id;
  for (auto& slot : header.slots) {
    slot = initial_slot(key_check);
    // Sealed once every field is set; a later change to a sealed field would need a new seal.
    seal_commit_slot(slot, mac_key);
  }
  if (auto w = storage->write_at(0, serialize_file_header(header)); !w) {
    return std::unexpected(w.error());
  }

  // Page 0: the empty default-tree leaf. Its digest is that of a leaf without cells,
  // the hash of the empty input.
  page::PageBody root = page::new_page(0, static_cast<std::uint16_t>(page::PageType::Leaf), 1);
  std::array<std::uint8_t, page::MERKLE_DIGEST_SIZE> digest{};
  crypto::Blake3Hasher().finalize(digest);
  page::set_merkle_digest(root, digest);
  page::update_checksum(root);

  auto length = storage->file_len();
  if (!length) return std::unexpected(length.error());
  // Too short for the header and page slot 0. The OR sets bit 20, so the new length is at least 1
  // MiB and never below the old one: 8192 becomes 1056768.
  if (*length <= io::kFileHeaderSize + io::kPageSlotSize - 1) {
    if (auto g = storage->set_file_len(*length | 0x100000); !g) return std::unexpected(g.error());
  }

  // From here `storage` is null and the manager owns the backend, so every error return below has
  // to move it back.
  auto manager = std::make_unique<TxnManager>(data_key, mac_key_bytes, std::move(storage),
                                              mac_domain, cache_pages, commit_mode);
  io::PageSlot slot{};
  if (auto e = crypto::encrypt_page(manager->data_key.span(), manager->mac_state, 0,
                                    crypto::PageBodyView(root.bytes), slot);
      !e) {
    storage = std::move(manager->storage);
    return std::unexpected(e.error());
  }
  auto fail = [&](StorageError error) -> StorageResult<ManagerHandle> {
    storage = std::move(manager->storage);
    return std::unexpected(std::move(error));
  };
  if (auto w = manager->storage->write_page(io::page_slot_offset(0), slot); !w) {
    return fail(w.error());
  }

  // One page is in use, so high_water is 1 and root page 0 lies below it, as the bounds check in
  // open_manager demands. Slot 1 stays at transaction 0, so this commit is the newer of the two.
  CommitSlot first = initial_slot(key_check);
  first.txn_id = 1;
  first.root_depth = 1;
  first.high_water_copy = 1;
  first.high_water = 1;
  first.mac_domain = mac_domain;
  first.merkle_digest = digest;
  seal_commit_slot(first, mac_key);
  if (auto w = manager->storage->write_at(commit_slot_offset(0), serialize_commit_slot(first));
      !w) {
    return fail(w.error());
  }
  // None of the writes above was synced on its own; success is reported only once this sync has
  // covered them all.
  if (auto s = manager->storage->sync_storage(); !s) return fail(s.error());
  auto final_length = manager->storage->file_len();
  if (!final_length) return fail(final_length.error());

  manager->next_txn_id.store(2);
  manager->commit = std::make_shared<const CommitSlot>(std::move(first));
  manager->active_slot = 0;
  manager->commit_flags = 0;
  manager->file_length = *final_length;
  manager->require_authenticated = true;
  return manager;
}

}  // namespace

// `storage` is held by value here and passed on by reference, so after a failure the backend is
// destroyed when this function returns.
StorageResult<ManagerHandle> create_manager(std::unique_ptr<io::PageIo> storage,
                                            std::span<const std::uint8_t> data_key,
                                            std::span<const std::uint8_t> mac_key,
                                            std::uint32_t mac_domain, std::uint64_t file_id,
                                            std::span<const std::uint8_t, kKeyCheckSize> key_check,
                                            std::uint64_t cache_pages, std::uint8_t commit_mode) {
  return create_checked(storage, data_key, mac_key, mac_domain, file_id, key_check, cache_pages,
                        commit_mode);
}

}  // namespace keldorn::txn
