/*
 * Builds the bytes and tag of chained audit entries and reads entries back from a file. The
 * encoder yields the tag-covered bytes without the marker; the tag computed over them and the
 * previous tag is the chain value for the next entry. Reading checks structure only and hands back
 * the covered bytes with the stored tag, so the caller must verify that tag against the chain
 * value it holds. After damage, the marker scan offers an offset where reading can be tried again.
 */
#include "keldorn/audit_entry.h"

#include <algorithm>
#include <array>

#include "keldorn-crypto/secure_memory.h"
#include "keldorn/audit_error.h"

namespace keldorn {

namespace {

constexpr std::size_t kScanWindow = 8192;
constexpr std::size_t kTagSize = 32;

}  // namespace

// A 10-byte detail gives 34 bytes whose length field says 66: the 32 tag bytes are counted
// although they are not in the result.
std::vector<std::uint8_t> encode_audit_entry_fields(std::uint64_t timestamp, std::uint64_t sequence,
                                                    std::uint16_t kind,
                                                    std::span<const std::uint8_t> detail) {
  std::vector<std::uint8_t> out(kAuditEntryFieldsSize + detail.size());
  put_u32_le(out.data(), kAuditEntryMinTotalLength + static_cast<std::uint32_t>(detail.size()));
  put_u64_le(out.data() + 4, timestamp);
  put_u64_le(out.data() + 12, sequence);
  put_u16_le(out.data() + 20, kind);
  put_u16_le(out.data() + 22, static_cast<std::uint16_t>(detail.size()));
  std::copy(detail.begin(), detail.end(), out.begin() + kAuditEntryFieldsSize);
  return out;
}

AuditChain compute_audit_entry_tag(const crypto::HmacSha256& keyed, const AuditChain& chain,
                                   std::span<const std::uint8_t> mac_input) {
  // Works on a copy, so the keyed state stays usable for further entries.
  crypto::HmacSha256 mac = keyed;
  mac.update(chain);
  mac.update(mac_input);
  return mac.finalize();
}

bool verify_audit_entry_mac(const crypto::HmacSha256& keyed, const AuditChain& chain,
                            std::span<const std::uint8_t> mac_input, const AuditChain& tag) {
  AuditChain expected = compute_audit_entry_tag(keyed, chain, mac_input);
  return crypto::constant_time_equal(expected, tag);
}

bool verify_audit_entry_mac(std::span<const std::uint8_t, 32> audit_key, const AuditChain& chain,
                            std::span<const std::uint8_t> mac_input, const AuditChain& tag) {
  return verify_audit_entry_mac(crypto::HmacSha256(audit_key), chain, mac_input, tag);
}

StorageResult<std::optional<AuditEntry>> read_audit_entry(const platform::File& file,
                                                          std::uint64_t offset,
                                                          std::uint64_t limit) {
  // The first test keeps the unsigned subtraction from wrapping.
  if (offset > limit || limit - offset < 8) return std::nullopt;
  std::array<std::uint8_t, 8> head{};
  auto n = file.read_at(offset, head);
  if (!n) return std::unexpected(audit_error(n.error()));
  if (*n < head.size()) return std::nullopt;
  if (get_u32_le(head.data()) != kAuditEntryMarker) return std::nullopt;
  std::uint32_t total = get_u32_le(head.data() + 4);
  // Checked before the allocation, so a damaged length cannot ask for more than 65591 bytes.
  if (total < kAuditEntryMinTotalLength || total > kAuditEntryMaxTotalLength) return std::nullopt;
  if (limit - offset < 4 + std::uint64_t{total}) return std::nullopt;

  // The whole entry from the total-length field on: fields, detail, tag.
  std::vector<std::uint8_t> body(total);
  // The length field came in with the marker, so it is copied here and the second read starts
  // behind it.
  std::copy(head.begin() + 4, head.end(), body.begin());
  auto rest = file.read_at(offset + 8, std::span(body).subspan(4));
  if (!rest) return std::unexpected(audit_error(rest.error()));
  if (*rest < total - 4) return std::nullopt;

  AuditEntry entry;
  entry.timestamp = get_u64_le(body.data() + 4);
  entry.sequence = get_u64_le(body.data() + 12);
  entry.kind = get_u16_le(body.data() + 20);
  std::uint16_t detail_size = get_u16_le(body.data() + 22);
  if (entry.kind < kAuditKindMin || entry.kind > kAuditKindMax) return std::nullopt;
  // The two length fields must agree: a total of 66 passes only with a detail length of 10.
  if (total != kAuditEntryMinTotalLength + std::uint32_t{detail_size}) return std::nullopt;
  std::copy(body.end() - kTagSize, body.end(), entry.tag.begin());
  body.resize(total - kTagSize);
  entry.mac_input = std::move(body);
  // The extra 4 is the marker, which the total leaves out: a total of 66 at offset 64 gives 134.
  entry.next_offset = offset + 4 + total;
  return entry;
}

// A hit is only a candidate, since the same four bytes can also occur inside a detail.
StorageResult<std::optional<std::uint64_t>> scan_for_entry_marker(const platform::File& file,
                                                                  std::uint64_t start,
                                                                  std::uint64_t end) {
  std::array<std::uint8_t, 4> marker{};
  put_u32_le(marker.data(), kAuditEntryMarker);
  std::vector<std::uint8_t> window(kScanWindow);
  std::uint64_t at = start;
  while (at < end && end - at >= 4) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kScanWindow, end - at));
    auto n = file.read_at(at, std::span(window).first(want));
    if (!n) return std::unexpected(audit_error(n.error()));
    if (*n < 4) return std::nullopt;
    auto begin = window.begin();
    auto found =
        std::search(begin, begin + static_cast<std::ptrdiff_t>(*n), marker.begin(), marker.end());
    if (found != begin + static_cast<std::ptrdiff_t>(*n)) {
      return at + static_cast<std::uint64_t>(found - begin);
    }
    // A file shorter than expected has nothing further to scan.
    if (*n < want) return std::nullopt;
    // Overlap by three bytes so a marker split across two windows is still seen.
    at += *n - 3;
  }
  return std::nullopt;
}

}  // namespace keldorn
