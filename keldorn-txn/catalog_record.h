// The 20-byte value of a catalog-tree cell: a table's root page, entry count and depth
// (u32 root at 0, u64 count at 4, u16 depth at 12, zero bytes 14..19, little-endian).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace keldorn::txn {

inline constexpr std::size_t kCatalogRecordSize = 20;

// A table as a snapshot or the catalog knows it.
struct CatalogEntry {
  std::uint64_t entry_count = 0;
  std::uint32_t root_page = 0;
  std::uint16_t root_depth = 0;
  // Bytes 14..15 of the record, zero as written.
  std::uint16_t reserved = 0;

  friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

std::array<std::uint8_t, kCatalogRecordSize> encode_catalog_record(const CatalogEntry& entry);
// None unless the value is exactly 20 bytes.
std::optional<CatalogEntry> decode_catalog_record(std::span<const std::uint8_t> value);

}  // namespace keldorn::txn
