// The atom key store: one slot per sealed atom in the "keldorn-atomkeys" file beside
// the database, in the key-slot format. The loaded store keeps the slot count and a
// free list (a stack; the next slot handed out is on top) and its own copy of the store
// MAC key, wiped when the store goes. It has no lock: the database's atom-store mutex
// is held around every call. Slot reads go through one kept read-only handle (see
// KeySlotReader); every write opens and closes its own file handles. It also knows the
// free slots whose two copies it wrote itself as one canonical free copy (blank, or a
// tombstone), "twins": a new key goes into a twin whose bytes are still those copies
// without a MAC of the slot being checked.
//
// Writes follow the two-copy protocol: a new state always goes over the copy that lost,
// is flushed and read back, and so a torn write leaves the old winner in force. A
// tombstone then also overwrites the old winner, so neither copy keeps the key. A growth
// may be left unsettled, its new slots written but not yet counted by the header on
// disk: only a caller that settles it after flushing its own keys gets those slots.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/secret_buffer.h"
#include "keldorn/key_erasure_types.h"
#include "keldorn/key_slot_file.h"
#include "keldorn/key_slot_format.h"
#include "keldorn/key_slot_reader.h"

namespace keldorn {

// One key of a batched live write.
struct AtomKeyWrite {
  std::uint32_t slot = 0;
  std::uint64_t atom_id = 0;
  WrappedSlotKey wrapped_key{};
};

// A slot whose winner holds a live key, as the whole-store listing reports it.
struct LiveAtomSlot {
  std::uint64_t atom_id = 0;
  std::uint32_t slot = 0;
  std::uint64_t generation = 0;
  friend bool operator==(const LiveAtomSlot&, const LiveAtomSlot&) = default;
};

// One question of atom_slots_live: is this atom's key live in this slot at this
// generation?
struct AtomSlotQuery {
  std::uint64_t atom_id = 0;
  std::uint32_t slot = 0;
  std::uint64_t generation = 0;
};

class AtomStore {
 public:
  // Loads the store at `path`. A missing file is Io (not found) "atom key store '{}' is
  // missing" unless `create` is set, in which case a new file of 256 blank slots is
  // created exclusively. Only the live key writes pass `create`. Given `live`, the slots
  // whose winners are live are appended to it in slot order, from the same pass over
  // the file.
  static StorageResult<AtomStore> load(std::string path, std::uint64_t file_id,
                                       std::span<const std::uint8_t> mac_key, bool create,
                                       std::vector<LiveAtomSlot>* live = nullptr);

  const std::string& path() const { return path_; }
  std::uint64_t file_id() const { return file_id_; }
  std::uint32_t slot_count() const { return slot_count_; }
  std::span<const std::uint8_t> mac_key() const { return mac_key_.span(); }
  // The free list as a stack, top last.
  const std::vector<std::uint32_t>& free_slots() const { return free_; }

  // The winner of a slot, read through an open handle of the store file.
  StorageResult<SlotRecord> read_slot(const platform::File& file, std::uint32_t slot) const;
  StorageResult<SlotRecord> read_slot(std::uint32_t slot) const;
  // The winners of several slots through one handle; one result per slot.
  StorageResult<std::vector<StorageResult<SlotRecord>>> read_slots(
      std::span<const std::uint32_t> slots) const;

  // Every counted slot whose winner is live, in slot order, from one pass over the file.
  StorageResult<std::vector<LiveAtomSlot>> list_live() const;

  // A slot that may take a new key; grows the file by 256 slots when none is free. A
  // slot of an unsettled growth is handed out only after the growth is settled, unless
  // `unsettled` says the caller settles it before relying on the slot's key.
  StorageResult<std::uint32_t> allocate_atom_slot(bool unsettled = false);
  // Makes `count` slots free before they are allocated, growing the file by as many
  // blocks of 256 slots as that takes in one write and one header update (growing
  // block by block flushed the file three times a block). Slots are then handed out in
  // the order block-by-block growth gives; growth past the slot-count limit is left to
  // allocate_atom_slot, which refuses it.
  StorageResult<void> ensure_free(std::size_t count);
  // The same with the growth left unsettled: its blank slots are written without a
  // flush, and the header that counts them waits for settle_growth(), so a batch that
  // grows the store flushes the growth beside its own keys. A new growth settles an
  // unsettled one first.
  StorageResult<void> ensure_free_unsettled(std::size_t count);
  // Flushes the slots of an unsettled growth, then writes the header that counts them
  // into copy A and then copy B, each flushed; nothing when no growth is unsettled.
  StorageResult<void> settle_growth();
  // The header an unsettled growth waits for (at offset 0, copy A), so that a caller may
  // flush the growth's slots, write it into both copies and flush each with the store's
  // mutex released; none when no growth is unsettled. growth_settled() then takes the
  // growth as settled, unless the unsettled growth is another one by then.
  std::optional<BlockWrite> unsettled_growth_header() const { return unsettled_header_; }
  void growth_settled(const BlockWrite& header);
  // The slot count of the header in force on disk: no slot of an unsettled growth.
  std::uint32_t settled_slot_count() const {
    return unsettled_header_ ? settled_count_ : slot_count_;
  }
  // Puts a slot back on top of the free list, unless it is retired or already there.
  // What its copies hold is then unknown: it is no twin.
  void release_atom_slot(std::uint32_t slot, std::uint64_t generation);

  // The generation of a twin: both copies hold the blank copy (generation 0) or the
  // tombstone of this generation, as this store wrote them, so copy A is the winner.
  std::optional<std::uint64_t> twin_generation(std::uint32_t slot) const;
  // Drops what is known of a slot's copies: called before any write to it.
  void forget_twin(std::uint32_t slot);

  // Writes a live key into an allocated slot at the winner's generation + 1 and returns
  // that generation. The slot's winner must not be live.
  StorageResult<std::uint64_t> write_live(std::uint32_t slot, std::uint64_t atom_id,
                                          std::span<const std::uint8_t> wrapped_key);
  // The same for many slots with one flush; returns the new generations in order.
  StorageResult<std::vector<std::uint64_t>> write_live_batch(std::span<const AtomKeyWrite> keys);

  // Erases one atom key whose owner and generation the caller knows.
  StorageResult<void> tombstone_atom_slot(std::uint32_t slot, std::uint64_t atom_id,
                                          std::uint64_t expected_generation);
  // Makes the sibling of a tombstoned winner a tombstone too.
  StorageResult<void> scrub_sibling_copy(std::uint32_t slot, std::uint64_t generation,
                                         std::uint8_t winner_copy);
  // Cleans up a slot that a failed live write had taken, so nothing half written stays.
  StorageResult<void> release_reserved_atom_slot(std::uint32_t slot, std::uint64_t atom_id);

  // The store side of a tombstone batch: refuses duplicate slots, reads every slot,
  // then writes all losing-copy tombstones with one flush, reads each back, overwrites
  // all old winners with one flush and frees the slots. Receipts in request order.
  StorageResult<std::vector<TombstoneReceipt>> tombstone_batch(
      std::span<const TombstoneRequest> requests);

  // Per query: true when the slot's winner is live, owned by that atom, at that
  // generation. A slot at or above `slot_count` is an error that ends the check.
  static StorageResult<std::vector<bool>> slots_live(std::uint32_t slot_count,
                                                     const platform::File& file,
                                                     std::span<const std::uint8_t> mac_key,
                                                     std::span<const AtomSlotQuery> queries);

 private:
  AtomStore(std::string path, std::uint64_t file_id, crypto::SecretBuffer mac_key)
      : path_(std::move(path)),
        file_id_(file_id),
        mac_key_(std::move(mac_key)),
        reader_(KeySlotStoreKind::Atom, path_, mac_key_.span()) {}

  StorageResult<void> grow(std::uint32_t blocks);
  StorageResult<void> grow_unsettled(std::uint32_t blocks);
  StorageResult<void> ensure_free_by(std::size_t count, bool settle);
  // Frees a slot whose two copies were both just written as the tombstone of
  // `generation` and so form a twin.
  void release_twin(std::uint32_t slot, std::uint64_t generation);
  void set_twin(std::uint32_t slot, std::uint64_t generation);
  StorageResult<void> write_tombstone_pair(std::uint32_t slot, const SlotRecord& winner,
                                           std::uint64_t generation);

  std::string path_;
  std::uint64_t file_id_ = 0;
  crypto::SecretBuffer mac_key_;
  // Reads change no state of the store, only the reader's handle and kept slot.
  mutable KeySlotReader reader_;
  std::uint32_t slot_count_ = 0;
  // The header of an unsettled growth, not yet written, and the count in force before it.
  std::optional<BlockWrite> unsettled_header_;
  std::uint32_t settled_count_ = 0;
  std::vector<std::uint32_t> free_;
  // Per slot: 0 when nothing is known, else the twin's generation + 1. A twin is free,
  // so its generation is below kMaxBindableGeneration and the sum cannot overflow.
  std::vector<std::uint64_t> twins_;
};

// The usable slot count of an open atom store file, read without loading the store:
// the header in force, lowered to the slots the file holds.
StorageResult<std::uint32_t> read_atom_store_header(const platform::File& file,
                                                    std::uint64_t file_id,
                                                    std::span<const std::uint8_t> mac_key);

// Reads slots of an atom store file that is not loaded, changing nothing on disk. A
// failure of the file as a whole is the outer error; each slot has its own result.
StorageResult<std::vector<StorageResult<SlotRecord>>> read_atom_slot_batch(
    const std::string& path, std::uint64_t file_id, std::span<const std::uint8_t> mac_key,
    std::span<const std::uint32_t> slots);

}  // namespace keldorn
