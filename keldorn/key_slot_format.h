// The on-disk format shared by the two key-slot stores (the atom key store and the
// region key store): a header stored twice, then fixed-size slots stored as two copies
// each, every block authenticated with HMAC-SHA256 under the store MAC key. This file
// encodes and decodes those blocks and applies the rules that pick the copy in force;
// it touches no file. A torn or zeroed copy simply fails its MAC and loses to its
// sibling, which is what lets every write fall back to the last good state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/hmac_sha256.h"
#include "keldorn-crypto/hmac_sha256_midstate.h"

namespace keldorn {

inline constexpr std::size_t kKeySlotBlockSize = 512;
inline constexpr std::uint64_t kKeySlotHeaderSize = 1024;  // both header copies
inline constexpr std::uint64_t kKeySlotSize = 1024;        // both copies of one slot
inline constexpr std::size_t kStoreMacKeySize = 32;
inline constexpr std::size_t kWrappedSlotKeySize = 40;
// The leading bytes of a slot copy that decoding reads: the fields and the MAC over them.
// The rest of the block is padding that nothing reads.
inline constexpr std::size_t kKeySlotCoveredSize = 92;
inline constexpr std::uint32_t kKeySlotFormatVersion = 1;

// Generations are bound into SQL tables as signed 64-bit integers: a slot whose
// generation reaches this value is retired and never handed out again.
inline constexpr std::uint64_t kMaxBindableGeneration = 0x7FFF'FFFF'FFFF'FFFFull;
inline constexpr std::uint64_t kMaxGeneration = 0xFFFF'FFFF'FFFF'FFFFull;

using KeySlotBlock = std::array<std::uint8_t, kKeySlotBlockSize>;
using WrappedSlotKey = std::array<std::uint8_t, kWrappedSlotKeySize>;

enum class SlotState : std::uint8_t { Free = 0, Live = 1, Tombstoned = 2 };

// Which of the two stores a file is; it fixes the magic, the growth step and the
// wording of the messages that differ between them.
enum class KeySlotStoreKind : std::uint8_t { Atom, Region };

std::uint32_t key_slot_store_magic(KeySlotStoreKind kind);
// Slots in a new file and in each growth step: 256 atom slots, 64 region slots.
std::uint32_t key_slot_growth_block(KeySlotStoreKind kind);

// The decoded winning copy of a slot. `copy` is 0 for copy A, 1 for copy B; the other
// copy is the winner's sibling.
struct SlotRecord {
  std::uint64_t owner_id = 0;
  std::uint64_t generation = 0;
  WrappedSlotKey wrapped_key{};
  SlotState state = SlotState::Free;
  std::uint8_t copy = 0;

  bool is_live() const { return state == SlotState::Live; }
  bool is_tombstone() const { return state == SlotState::Tombstoned; }
  bool is_free() const { return state == SlotState::Free; }
};

struct KeySlotHeader {
  std::uint64_t file_id = 0;
  std::uint32_t slot_count = 0;
  std::uint64_t generation = 0;
  // The copy the header was read from: 0 for A, 1 for B (select_header_copy sets it).
  std::uint8_t copy = 0;
};

// Byte offsets within a store file.
constexpr std::uint64_t slot_offset(std::uint32_t slot) {
  return kKeySlotHeaderSize + kKeySlotSize * static_cast<std::uint64_t>(slot);
}
constexpr std::uint64_t slot_copy_offset(std::uint32_t slot, std::uint8_t copy) {
  return slot_offset(slot) + (copy == 0 ? 0 : kKeySlotBlockSize);
}
// The sibling of the copy that won.
constexpr std::uint64_t sibling_copy_offset(std::uint32_t slot, std::uint8_t winner_copy) {
  return slot_copy_offset(slot, winner_copy == 0 ? 1 : 0);
}
constexpr std::uint64_t store_file_length(std::uint32_t slot_count) {
  return kKeySlotHeaderSize + kKeySlotSize * static_cast<std::uint64_t>(slot_count);
}

// The store MAC key, keyed once: every block's tag starts from a copy of the keyed
// state, so a pass over many slots, or a loaded store's every read, pays for the
// keying once. It holds key-derived state, wiped when it goes.
class KeySlotMac {
 public:
  explicit KeySlotMac(std::span<const std::uint8_t> mac_key) : keyed_(mac_key) {}
  crypto::HmacTag tag(std::span<const std::uint8_t> data) const;

 private:
  crypto::HmacSha256Midstate keyed_;
};

KeySlotBlock encode_header_copy(KeySlotStoreKind kind, std::span<const std::uint8_t> mac_key,
                                const KeySlotHeader& header);
// A header copy is valid when magic, version, MAC and file id all match.
std::optional<KeySlotHeader> decode_header_copy(KeySlotStoreKind kind,
                                                std::span<const std::uint8_t> mac_key,
                                                std::uint64_t file_id,
                                                std::span<const std::uint8_t> block);
// The header in force: the valid copy with the larger generation, copy A on a tie;
// its `copy` says which, so a new header goes over the other.
std::optional<KeySlotHeader> select_header_copy(KeySlotStoreKind kind,
                                                std::span<const std::uint8_t> mac_key,
                                                std::uint64_t file_id,
                                                std::span<const std::uint8_t> copy_a,
                                                std::span<const std::uint8_t> copy_b);

KeySlotBlock encode_blank_copy(std::span<const std::uint8_t> mac_key);
KeySlotBlock encode_live_copy(std::span<const std::uint8_t> mac_key, std::uint64_t owner_id,
                              std::uint64_t generation, std::span<const std::uint8_t> wrapped_key);
KeySlotBlock encode_tombstone_copy(std::span<const std::uint8_t> mac_key, std::uint64_t generation);
// The same under a keyed MAC, for writes of many copies.
KeySlotBlock encode_blank_copy(const KeySlotMac& mac);
KeySlotBlock encode_live_copy(const KeySlotMac& mac, std::uint64_t owner_id,
                              std::uint64_t generation, std::span<const std::uint8_t> wrapped_key);
KeySlotBlock encode_tombstone_copy(const KeySlotMac& mac, std::uint64_t generation);

// A copy is valid when its MAC verifies and its state is free, live or tombstoned.
// The returned record's `copy` is 0; select_slot_copy sets it.
std::optional<SlotRecord> decode_slot_copy(std::span<const std::uint8_t> mac_key,
                                           std::span<const std::uint8_t> block);
bool is_valid_tombstone(std::span<const std::uint8_t> mac_key, std::span<const std::uint8_t> block);

// The copy in force: the valid one with the larger generation, copy A on a tie. Neither
// valid is RegionStoreCorrupt in the wording of the store. The copy that would win is
// checked first, and the other only when it fails, so a healthy slot costs one MAC.
StorageResult<SlotRecord> select_slot_copy(KeySlotStoreKind kind, const KeySlotMac& mac,
                                           std::uint32_t slot, std::span<const std::uint8_t> copy_a,
                                           std::span<const std::uint8_t> copy_b);
StorageResult<SlotRecord> select_slot_copy(KeySlotStoreKind kind,
                                           std::span<const std::uint8_t> mac_key,
                                           std::uint32_t slot, std::span<const std::uint8_t> copy_a,
                                           std::span<const std::uint8_t> copy_b);
std::optional<SlotRecord> decode_slot_copy(const KeySlotMac& mac,
                                           std::span<const std::uint8_t> block);
bool is_valid_tombstone(const KeySlotMac& mac, std::span<const std::uint8_t> block);

// The new, empty file: two identical header copies (generation 1) and one growth block
// of blank slots: 263168 bytes for atoms, 66560 for regions.
std::vector<std::uint8_t> new_store_file_image(KeySlotStoreKind kind,
                                               std::span<const std::uint8_t> mac_key,
                                               std::uint64_t file_id);
// `count` slots of two blank copies each, to append when a store grows.
std::vector<std::uint8_t> blank_slots_image(std::span<const std::uint8_t> mac_key,
                                            std::uint32_t count);

// The usable slot count of a file of `file_length` bytes whose header claims
// `header_count`: what the header counts, lowered to the whole slots the file holds.
std::uint32_t effective_slot_count(std::uint32_t header_count, std::uint64_t file_length);

}  // namespace keldorn
