// The 240-byte commit slot: which commit is in force, with the roots of its trees, its
// page high-water mark, the head of its pending-free list, its key check value, its
// merkle digest and up to seven named-table roots. A slot is either authenticated
// (tag 0x6B5E and a 16-byte MAC, at most six tables) or legacy (no MAC, at most seven
// tables). Parsing never fails: a slot that cannot be valid says so in its status or
// its merkle state, and the checksum and MAC are checked by whoever chooses a slot.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-base/page_id.h"

namespace keldorn::txn {

inline constexpr std::size_t kCommitSlotSize = 240;
inline constexpr std::size_t kSlotMacSize = 16;
inline constexpr std::size_t kSlotMacKeySize = 32;
inline constexpr std::size_t kKeyCheckSize = 32;
inline constexpr std::size_t kMerkleDigestSize = 28;
inline constexpr std::size_t kMaxLegacyTables = 7;
inline constexpr std::size_t kMaxAuthenticatedTables = 6;
inline constexpr std::uint16_t kSlotTag = 0x6B5E;
// The top bit of a named table's entry count: the commit marks the entry stale.
inline constexpr std::uint64_t kStaleEntryBit = std::uint64_t{1} << 63;
// The top bit of a txn id: never set in a sound slot.
inline constexpr std::uint64_t kCorruptTxnIdBit = std::uint64_t{1} << 63;

using CommitSlotBytes = std::array<std::uint8_t, kCommitSlotSize>;
using SlotMac = std::array<std::uint8_t, kSlotMacSize>;

enum class MerkleState : std::uint8_t { Off, On, Invalid };

enum class SlotStatus : std::uint8_t {
  Legacy = 0,
  Authenticated = 1,
  // A table count above 7 or an unknown tag; never valid.
  Malformed = 2,
};

struct NamedTableEntry {
  // With the stale bit as stored.
  std::uint64_t entry_count = 0;
  std::uint32_t name_hash = 0;
  std::uint32_t root_page = 0;
  std::uint16_t root_depth = 0;

  friend bool operator==(const NamedTableEntry&, const NamedTableEntry&) = default;
};

struct CommitSlot {
  std::uint64_t txn_id = 0;
  std::uint32_t root_page = 0;
  std::uint16_t root_depth = 0;
  MerkleState merkle_state = MerkleState::Off;
  std::uint64_t entry_count = 0;
  std::uint32_t catalog_root = kNoPage;
  std::uint32_t high_water_copy = 0;
  std::uint32_t high_water = 0;
  std::uint32_t pending_free_head = kNoPage;
  std::uint32_t mac_domain = 0;
  std::array<std::uint8_t, kKeyCheckSize> key_check{};
  // As stored; serializing computes it afresh.
  std::uint64_t checksum = 0;
  std::array<std::uint8_t, kMerkleDigestSize> merkle_digest{};
  std::vector<NamedTableEntry> tables;
  SlotStatus status = SlotStatus::Legacy;
  SlotMac slot_mac{};

  friend bool operator==(const CommitSlot&, const CommitSlot&) = default;
};

CommitSlot parse_commit_slot(std::span<const std::uint8_t, kCommitSlotSize> bytes);

// The on-disk form of `slot` in its status, with the checksum computed.
CommitSlotBytes serialize_commit_slot(const CommitSlot& slot);

// HMAC-SHA256 under the slot MAC key over the slot-MAC context label and bytes 0..223
// of a serialized slot (the tag is covered, the MAC field is not), cut to 16 bytes.
SlotMac compute_slot_mac(std::span<const std::uint8_t, kSlotMacKeySize> mac_key,
                         std::span<const std::uint8_t, kCommitSlotSize> serialized);

// Authenticates a slot of at most six tables and fills its MAC; a slot with more
// becomes legacy with a zero MAC. Either way `checksum` is brought up to date.
void seal_commit_slot(CommitSlot& slot, std::span<const std::uint8_t, kSlotMacKeySize> mac_key);

// False for a malformed slot or an invalid merkle state; true for a legacy slot; for
// an authenticated one, whether its MAC matches (compared in constant time).
bool verify_commit_slot_mac(const CommitSlot& slot,
                            std::span<const std::uint8_t, kSlotMacKeySize> mac_key);

// Whether the stored checksum matches bytes 0..75 of the re-serialized slot.
bool slot_checksum_ok(const CommitSlot& slot);

// The 32-bit hash that names a table in a slot: low half of XXH64 with seed 0x7461626C.
std::uint32_t table_name_hash(std::string_view name);

struct TableRoot {
  std::uint32_t root_page = 0;
  std::uint16_t root_depth = 0;

  friend bool operator==(const TableRoot&, const TableRoot&) = default;
};

// The first entry whose hash matches `name`. The root is absent when the entry records
// none (page and depth both 0); the count comes without its stale bit.
std::optional<TableRoot> named_table_root(std::span<const NamedTableEntry> entries,
                                          std::string_view name);
std::optional<std::uint64_t> named_table_entry_count(std::span<const NamedTableEntry> entries,
                                                     std::string_view name);

}  // namespace keldorn::txn
