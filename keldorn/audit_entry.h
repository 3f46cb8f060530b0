// One audit entry: building its bytes and tag, reading it back, and finding the next
// entry marker behind damage. An entry on disk is the marker, the fields the tag
// covers (total length, timestamp, sequence, kind, detail length, detail) and the
// 32-byte HMAC-SHA256 tag over the previous entry's tag followed by those fields.
// A damaged entry is never an error here: it reads as no entry and the caller decides.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/hmac_sha256.h"
#include "keldorn/audit_format.h"
#include "platform/file.h"

namespace keldorn {

struct AuditEntry {
  // The bytes the tag covers: from the total-length field to the end of the detail.
  std::vector<std::uint8_t> mac_input;
  std::uint64_t timestamp = 0;
  std::uint64_t sequence = 0;
  AuditChain tag{};
  // The file offset right after the tag.
  std::uint64_t next_offset = 0;
  std::uint16_t kind = 0;

  std::span<const std::uint8_t> detail() const {
    return std::span(mac_input).subspan(kAuditEntryFieldsSize);
  }
};

// The tag-covered bytes of a new entry; the detail must be at most 65535 bytes.
std::vector<std::uint8_t> encode_audit_entry_fields(std::uint64_t timestamp, std::uint64_t sequence,
                                                    std::uint16_t kind,
                                                    std::span<const std::uint8_t> detail);

// HMAC-SHA256(audit key, chain || mac_input), from a state already keyed with the
// audit key.
AuditChain compute_audit_entry_tag(const crypto::HmacSha256& keyed, const AuditChain& chain,
                                   std::span<const std::uint8_t> mac_input);

// True when the tag matches; all 32 bytes are always compared.
bool verify_audit_entry_mac(const crypto::HmacSha256& keyed, const AuditChain& chain,
                            std::span<const std::uint8_t> mac_input, const AuditChain& tag);
bool verify_audit_entry_mac(std::span<const std::uint8_t, 32> audit_key, const AuditChain& chain,
                            std::span<const std::uint8_t> mac_input, const AuditChain& tag);

// The well-formed entry starting at `offset` and ending at or before `limit`, or none.
// Only an I/O failure other than a short read is an error.
StorageResult<std::optional<AuditEntry>> read_audit_entry(const platform::File& file,
                                                          std::uint64_t offset,
                                                          std::uint64_t limit);

// The offset of the first entry marker in [start, end), reading 8192-byte windows.
StorageResult<std::optional<std::uint64_t>> scan_for_entry_marker(const platform::File& file,
                                                                  std::uint64_t start,
                                                                  std::uint64_t end);

}  // namespace keldorn
