/*
 * Converts a commit slot between its 240 bytes and a CommitSlot, and computes the checksum and MAC
 * stored in it. Parsing settles the status first, and the status then decides how many table
 * entries are read or written, whether a tag and MAC are stored, and whether stale bits survive.
 * Sealing, MAC verification and the checksum test all go through serialize_commit_slot(), so a
 * change to its output changes what all three compute. The lookups at the end find a table by its
 * name hash alone.
 */
#include "keldorn-txn/commit_slot.h"

#include <algorithm>
#include <cstring>

#include "keldorn-base/bytes.h"
#include "keldorn-crypto/hmac_sha256.h"
#include "keldorn-crypto/secure_memory.h"
#include "keldorn-crypto/xxh64.h"

namespace keldorn::txn {

namespace {

using base::load_le;
using base::store_le;

// Byte offsets inside a slot.
constexpr std::size_t kTxnId = 0;
constexpr std::size_t kRootPage = 8;
constexpr std::size_t kRootDepth = 12;
constexpr std::size_t kMerkleState = 14;
constexpr std::size_t kEntryCount = 16;
constexpr std::size_t kCatalogRoot = 24;
constexpr std::size_t kHighWaterCopy = 28;
constexpr std::size_t kHighWater = 32;
constexpr std::size_t kPendingFreeHead = 36;
constexpr std::size_t kMacDomain = 40;
constexpr std::size_t kKeyCheck = 44;
constexpr std::size_t kChecksum = 76;
constexpr std::size_t kMerkleDigest = 84;
constexpr std::size_t kTableCount = 112;
// Six entries end at 114 + 6 * 18 = 222, right where the tag starts. A seventh fills bytes 222 to
// 239, over both tag and MAC, so a slot holds either seven tables or a MAC.
constexpr std::size_t kEntries = 114;
constexpr std::size_t kEntrySize = 18;
constexpr std::size_t kTag = 222;
constexpr std::size_t kMac = 224;

// Versioned, and exactly 19 bytes: every writer and reader of slots uses this one.
constexpr std::string_view kSlotMacLabel = "keldorn-slot-mac-v1";
// The label is the first input to every slot MAC, so changing its text or length makes MACs
// already stored in files stop matching.
static_assert(kSlotMacLabel.size() == 19);

// Part of the file format: with another seed, the hashes already stored in slots would no longer
// match their table names.
constexpr std::uint64_t kTableNameSeed = 0x7461626C;

std::uint16_t encode_merkle_state(MerkleState state) {
  switch (state) {
    case MerkleState::Off:
      return 0;
    case MerkleState::On:
      return 1;
    case MerkleState::Invalid:
      break;
  }
  // Parses back as Invalid. The number originally read is not kept, so a slot that held 7 here is
  // written with 0xFFFF.
  return 0xFFFF;
}

std::uint64_t fixed_part_checksum(std::span<const std::uint8_t> bytes) {
  return crypto::xxh64(bytes.first(kChecksum), 0);
}

const NamedTableEntry* find_table(std::span<const NamedTableEntry> entries, std::string_view name) {
  std::uint32_t hash = table_name_hash(name);
  auto it = std::find_if(entries.begin(), entries.end(),
                         [hash](const NamedTableEntry& e) { return e.name_hash == hash; });
  return it == entries.end() ? nullptr : &*it;
}

}  // namespace

CommitSlot parse_commit_slot(std::span<const std::uint8_t, kCommitSlotSize> bytes) {
  const std::uint8_t* p = bytes.data();
  CommitSlot slot;
  std::uint16_t count = base::load_le<std::uint16_t>(p + kTableCount);
  std::uint16_t tag = base::load_le<std::uint16_t>(p + kTag);
  // With seven tables the tag bytes belong to the seventh entry.
  if (count > kMaxLegacyTables) {
    slot.status = SlotStatus::Malformed;
  } else if (count == kMaxLegacyTables || tag == 0) {
    // The count is tested before the tag is trusted: with seven tables, bytes 222 and 223 are the
    // low half of the last entry's name hash and may equal kSlotTag by chance.
    slot.status = SlotStatus::Legacy;
  } else if (tag == kSlotTag) {
    slot.status = SlotStatus::Authenticated;
    std::memcpy(slot.slot_mac.data(), p + kMac, kSlotMacSize);
  } else {
    slot.status = SlotStatus::Malformed;
  }

  slot.txn_id = base::load_le<std::uint64_t>(p + kTxnId);
  slot.root_page = base::load_le<std::uint32_t>(p + kRootPage);
  slot.root_depth = base::load_le<std::uint16_t>(p + kRootDepth);
  switch (base::load_le<std::uint16_t>(p + kMerkleState)) {
    case 0:
      slot.merkle_state = MerkleState::Off;
      break;
    case 1:
      slot.merkle_state = MerkleState::On;
      break;
    default:
      slot.merkle_state = MerkleState::Invalid;
      break;
  }
  slot.entry_count = base::load_le<std::uint64_t>(p + kEntryCount);
  slot.catalog_root = base::load_le<std::uint32_t>(p + kCatalogRoot);
  slot.high_water_copy = base::load_le<std::uint32_t>(p + kHighWaterCopy);
  slot.high_water = base::load_le<std::uint32_t>(p + kHighWater);
  slot.pending_free_head = base::load_le<std::uint32_t>(p + kPendingFreeHead);
  slot.mac_domain = base::load_le<std::uint32_t>(p + kMacDomain);
  std::memcpy(slot.key_check.data(), p + kKeyCheck, kKeyCheckSize);
  slot.checksum = base::load_le<std::uint64_t>(p + kChecksum);
  std::memcpy(slot.merkle_digest.data(), p + kMerkleDigest, kMerkleDigestSize);

  std::size_t readable =
      slot.status == SlotStatus::Legacy ? kMaxLegacyTables : kMaxAuthenticatedTables;
  // Keeps the reads inside the slot whatever count is stored: a count of 9 is malformed and yields
  // six entries, and seven legacy entries end exactly at byte 240.
  std::size_t n = std::min<std::size_t>(count, readable);
  slot.tables.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* e = p + kEntries + kEntrySize * i;
    slot.tables.push_back({.entry_count = base::load_le<std::uint64_t>(e + 4),
                           .name_hash = base::load_le<std::uint32_t>(e),
                           .root_page = base::load_le<std::uint32_t>(e + 12),
                           .root_depth = base::load_le<std::uint16_t>(e + 16)});
  }
  return slot;
}

CommitSlotBytes serialize_commit_slot(const CommitSlot& slot) {
  // The zero fill is relied on: a legacy slot with fewer than seven tables leaves its tag bytes 0,
  // which is how parsing recognizes it, and unused entries enter the MAC as zeros.
  CommitSlotBytes bytes{};
  std::uint8_t* p = bytes.data();
  base::store_le(p + kTxnId, slot.txn_id);
  base::store_le(p + kRootPage, slot.root_page);
  base::store_le(p + kRootDepth, slot.root_depth);
  base::store_le(p + kMerkleState, encode_merkle_state(slot.merkle_state));
  base::store_le(p + kEntryCount, slot.entry_count);
  base::store_le(p + kCatalogRoot, slot.catalog_root);
  base::store_le(p + kHighWaterCopy, slot.high_water_copy);
  base::store_le(p + kHighWater, slot.high_water);
  base::store_le(p + kPendingFreeHead, slot.pending_free_head);
  base::store_le(p + kMacDomain, slot.mac_domain);
  std::memcpy(p + kKeyCheck, slot.key_check.data(), kKeyCheckSize);
  // Reads bytes 0 to 75 back from the buffer, so every field stored there must be written above
  // this line. The digest, tables and tag lie outside the checksum.
  base::store_le(p + kChecksum, fixed_part_checksum(bytes));
  std::memcpy(p + kMerkleDigest, slot.merkle_digest.data(), kMerkleDigestSize);

  const bool authenticated = slot.status == SlotStatus::Authenticated;
  std::size_t limit =
      slot.status == SlotStatus::Legacy ? kMaxLegacyTables : kMaxAuthenticatedTables;
  // Entries past the limit are dropped, and n is also the count stored below, so the count and the
  // entries written agree.
  std::size_t n = std::min(slot.tables.size(), limit);
  for (std::size_t i = 0; i < n; ++i) {
    const NamedTableEntry& t = slot.tables[i];
    std::uint8_t* e = p + kEntries + kEntrySize * i;
    // Only an authenticated slot keeps the stale marks: they are covered by its MAC.
    std::uint64_t count = authenticated ? t.entry_count : t.entry_count & ~kStaleEntryBit;
    base::store_le(e, t.name_hash);
    base::store_le(e + 4, count);
    base::store_le(e + 12, t.root_page);
    base::store_le(e + 16, t.root_depth);
  }
  base::store_le(p + kTableCount, static_cast<std::uint16_t>(n));
  if (authenticated) {
    base::store_le(p + kTag, kSlotTag);
    std::memcpy(p + kMac, slot.slot_mac.data(), kSlotMacSize);
  }
  return bytes;
}

SlotMac compute_slot_mac(std::span<const std::uint8_t, kSlotMacKeySize> mac_key,
                         std::span<const std::uint8_t, kCommitSlotSize> serialized) {
  crypto::HmacSha256 hmac(mac_key);
  hmac.update(
      std::span(reinterpret_cast<const std::uint8_t*>(kSlotMacLabel.data()), kSlotMacLabel.size()));
  // Stops before the MAC field, so whatever slot_mac holds while the slot is serialized has no
  // effect on the result.
  hmac.update(serialized.first(kMac));
  crypto::HmacTag tag = hmac.finalize();
  SlotMac mac;
  std::memcpy(mac.data(), tag.data(), kSlotMacSize);
  return mac;
}

void seal_commit_slot(CommitSlot& slot, std::span<const std::uint8_t, kSlotMacKeySize> mac_key) {
  // Seven tables leave no room for a MAC. The status changes before serializing so that the
  // seventh entry is written too.
  if (slot.tables.size() > kMaxAuthenticatedTables) {
    slot.status = SlotStatus::Legacy;
    slot.slot_mac.fill(0);
    slot.checksum = base::load_le<std::uint64_t>(serialize_commit_slot(slot).data() + kChecksum);
    return;
  }
  // Must precede serializing: the status brings in the tag and keeps the stale bits, and the MAC
  // covers both.
  slot.status = SlotStatus::Authenticated;
  CommitSlotBytes bytes = serialize_commit_slot(slot);
  slot.checksum = base::load_le<std::uint64_t>(bytes.data() + kChecksum);
  slot.slot_mac = compute_slot_mac(mac_key, bytes);
}

bool verify_commit_slot_mac(const CommitSlot& slot,
                            std::span<const std::uint8_t, kSlotMacKeySize> mac_key) {
  // Comes before the status, so an invalid merkle state is refused in a legacy slot as well.
  if (slot.merkle_state == MerkleState::Invalid) return false;
  switch (slot.status) {
    case SlotStatus::Malformed:
      return false;
    case SlotStatus::Legacy:
      return true;
    case SlotStatus::Authenticated:
      break;
  }
  // The MAC is taken over bytes rebuilt from the parsed fields, with unused entries zero. With two
  // tables, a slot sealed with anything but zeros in bytes 150 to 221 would not match.
  SlotMac expected = compute_slot_mac(mac_key, serialize_commit_slot(slot));
  return crypto::constant_time_equal(expected, slot.slot_mac);
}

// Needed beside the MAC check, which recomputes the checksum while serializing and so never looks
// at the stored value.
bool slot_checksum_ok(const CommitSlot& slot) {
  CommitSlotBytes bytes = serialize_commit_slot(slot);
  return base::load_le<std::uint64_t>(bytes.data() + kChecksum) == slot.checksum;
}

std::uint32_t table_name_hash(std::string_view name) {
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
  return static_cast<std::uint32_t>(crypto::xxh64(bytes, kTableNameSeed));
}

std::optional<TableRoot> named_table_root(std::span<const NamedTableEntry> entries,
                                          std::string_view name) {
  const NamedTableEntry* e = find_table(entries, name);
  // Both must be 0 for the root to count as absent; page 0 with a nonzero depth is still returned.
  if (e == nullptr || (e->root_page == 0 && e->root_depth == 0)) return std::nullopt;
  return TableRoot{e->root_page, e->root_depth};
}

std::optional<std::uint64_t> named_table_entry_count(std::span<const NamedTableEntry> entries,
                                                     std::string_view name) {
  const NamedTableEntry* e = find_table(entries, name);
  if (e == nullptr) return std::nullopt;
  // An entry without a root still answers its count here. A stored value of 2^63 + 5 gives 5.
  return e->entry_count & ~kStaleEntryBit;
}

}  // namespace keldorn::txn
