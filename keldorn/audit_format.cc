/*
 * Packs the audit file header into 64 bytes at fixed offsets and unpacks it again; both functions
 * must keep the same layout.
 */
#include "keldorn/audit_format.h"

#include <algorithm>

namespace keldorn {

std::array<std::uint8_t, kAuditHeaderSize> encode_audit_header(const AuditHeader& header) {
  std::array<std::uint8_t, kAuditHeaderSize> out{};
  put_u32_le(out.data(), kAuditMagic);
  put_u32_le(out.data() + 4, header.version);
  put_u64_le(out.data() + 8, header.database_file_id);
  put_u64_le(out.data() + 16, header.created_at);
  put_u64_le(out.data() + 24, header.entry_count);
  // The 32-byte seed starts at 32 and fills the header exactly to its end.
  std::copy(header.seed.begin(), header.seed.end(), out.begin() + 32);
  return out;
}

StorageResult<AuditHeader> decode_audit_header(
    std::span<const std::uint8_t, kAuditHeaderSize> bytes) {
  std::uint32_t magic = get_u32_le(bytes.data());
  if (magic != kAuditMagic) return std::unexpected(StorageError::invalid_magic(kAuditMagic, magic));
  AuditHeader header;
  header.version = get_u32_le(bytes.data() + 4);
  // Refusing other versions here means start_chain only has to tell 1 from 2.
  if (header.version != 1 && header.version != 2) {
    return std::unexpected(StorageError::unsupported_version(header.version));
  }
  header.database_file_id = get_u64_le(bytes.data() + 8);
  header.created_at = get_u64_le(bytes.data() + 16);
  header.entry_count = get_u64_le(bytes.data() + 24);
  // Copied for version 1 as well, where start_chain ignores it.
  std::copy(bytes.begin() + 32, bytes.end(), header.seed.begin());
  return header;
}

}  // namespace keldorn
