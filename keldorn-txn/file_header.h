// The 512-byte header at the start of the database file: the format's magic, version
// and sizes, the commit flags (active slot, commit in progress), the slot policy, the
// file id shared with the key file, and the two commit slots. Parsing checks only the
// format fields; the slots are judged by whoever chooses one.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "keldorn-base/storage_error.h"
#include "keldorn-txn/commit_slot.h"

namespace keldorn::txn {

inline constexpr std::size_t kFileHeaderSize = 512;
inline constexpr std::uint32_t kFileMagic = 0x6B5E0A37;
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::uint32_t kHeaderPageSlotSize = 8208;
inline constexpr std::uint32_t kHeaderPageBodySize = 8160;

// File offsets of the single header bytes a commit or an open rewrites.
inline constexpr std::uint64_t kCommitFlagsOffset = 20;
inline constexpr std::uint64_t kSlotPolicyOffset = 21;

// Commit flags (byte 20) and slot policy (byte 21).
inline constexpr std::uint8_t kActiveSlotBit = 0x01;
inline constexpr std::uint8_t kCommitInProgressBit = 0x02;
inline constexpr std::uint8_t kRequireAuthenticatedBit = 0x01;

// File offset of commit slot 0 or 1.
constexpr std::uint64_t commit_slot_offset(unsigned index) {
  return 32 + 240 * index;
}

using FileHeaderBytes = std::array<std::uint8_t, kFileHeaderSize>;

struct FileHeader {
  std::uint32_t magic = kFileMagic;
  std::uint32_t version = kFormatVersion;
  std::uint32_t page_slot_size = kHeaderPageSlotSize;
  std::uint32_t page_body_size = kHeaderPageBodySize;
  std::uint16_t fixed_a = 1;
  std::uint16_t fixed_b = 1;
  std::uint8_t commit_flags = 0;
  std::uint8_t slot_policy = 0;
  std::uint64_t file_id = 0;
  std::array<CommitSlot, 2> slots;

  unsigned active_index() const { return commit_flags & kActiveSlotBit; }
  bool commit_in_progress() const { return (commit_flags & kCommitInProgressBit) != 0; }
  bool requires_authenticated_slots() const {
    return (slot_policy & kRequireAuthenticatedBit) != 0;
  }

  friend bool operator==(const FileHeader&, const FileHeader&) = default;
};

// InvalidMagic, then UnsupportedVersion, then DatabaseCorrupted for a wrong size or
// fixed field. Slot problems are not errors here.
StorageResult<FileHeader> parse_file_header(std::span<const std::uint8_t, kFileHeaderSize> bytes);

// The on-disk header with both slots serialized; reserved and unused bytes are zero.
FileHeaderBytes serialize_file_header(const FileHeader& header);

}  // namespace keldorn::txn
