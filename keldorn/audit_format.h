// The audit log's on-disk constants and its 64-byte file header. All integers are
// little-endian. A header carries the id of the database the log belongs to, the
// file's creation time, its entry count and (version 2) the chain value its first
// entry is sealed from, which links a rotated file to the one it replaced.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "keldorn-base/bytes.h"
#include "keldorn-base/storage_error.h"

namespace keldorn {

inline constexpr std::uint32_t kAuditMagic = 0x41554454;
inline constexpr std::uint32_t kAuditEntryMarker = 0x454E5452;
inline constexpr std::size_t kAuditHeaderSize = 64;
inline constexpr std::uint64_t kAuditHeaderEntryCountOffset = 24;
// Total length of an entry without detail: the fields from the length on, and the tag.
inline constexpr std::uint32_t kAuditEntryMinTotalLength = 56;
inline constexpr std::size_t kAuditMaxDetailSize = 65535;
inline constexpr std::uint32_t kAuditEntryMaxTotalLength = 56 + 65535;
// The bytes of an entry the tag covers, without the detail: length, time, sequence,
// kind, detail length.
inline constexpr std::size_t kAuditEntryFieldsSize = 24;
inline constexpr std::uint16_t kAuditKindMin = 1;
inline constexpr std::uint16_t kAuditKindMax = 8;

// The kinds the system writes.
inline constexpr std::uint16_t kAuditKindCreated = 1;
inline constexpr std::uint16_t kAuditKindOpened = 2;
inline constexpr std::uint16_t kAuditKindClosed = 3;

using AuditChain = std::array<std::uint8_t, 32>;

struct AuditHeader {
  std::uint32_t version = 2;
  std::uint64_t database_file_id = 0;
  std::uint64_t created_at = 0;
  std::uint64_t entry_count = 0;
  AuditChain seed{};

  // The chain value the file's first entry is sealed from: the seed in version 2,
  // zeros in version 1.
  AuditChain start_chain() const { return version == 2 ? seed : AuditChain{}; }
};

std::array<std::uint8_t, kAuditHeaderSize> encode_audit_header(const AuditHeader& header);
// Checks magic (InvalidMagic) and version 1 or 2 (UnsupportedVersion); the database id
// is left to the caller.
StorageResult<AuditHeader> decode_audit_header(
    std::span<const std::uint8_t, kAuditHeaderSize> bytes);

// The audit format's field accessors, over the shared little-endian helpers.
inline void put_u16_le(std::uint8_t* out, std::uint16_t v) {
  base::store_le(out, v);
}
inline void put_u32_le(std::uint8_t* out, std::uint32_t v) {
  base::store_le(out, v);
}
inline void put_u64_le(std::uint8_t* out, std::uint64_t v) {
  base::store_le(out, v);
}
inline std::uint16_t get_u16_le(const std::uint8_t* in) {
  return base::load_le<std::uint16_t>(in);
}
inline std::uint32_t get_u32_le(const std::uint8_t* in) {
  return base::load_le<std::uint32_t>(in);
}
inline std::uint64_t get_u64_le(const std::uint8_t* in) {
  return base::load_le<std::uint64_t>(in);
}

}  // namespace keldorn
