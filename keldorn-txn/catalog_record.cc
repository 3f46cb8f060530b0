/*
 * Converts between a catalog entry and its fixed-size record; only the length is checked on
 * decoding, not the field values.
 */
#include "keldorn-txn/catalog_record.h"

#include "keldorn-base/bytes.h"

namespace keldorn::txn {

std::array<std::uint8_t, kCatalogRecordSize> encode_catalog_record(const CatalogEntry& entry) {
  // Zero-filled because `reserved` is never stored: an entry holding 5 there decodes with 0.
  std::array<std::uint8_t, kCatalogRecordSize> out{};
  base::store_le(out.data(), entry.root_page);
  base::store_le(out.data() + 4, entry.entry_count);
  base::store_le(out.data() + 12, entry.root_depth);
  return out;
}

std::optional<CatalogEntry> decode_catalog_record(std::span<const std::uint8_t> value) {
  // Must precede the loads, which read at fixed offsets up to byte 15.
  if (value.size() != kCatalogRecordSize) return std::nullopt;
  CatalogEntry entry;
  entry.root_page = base::load_le<std::uint32_t>(value.data());
  entry.entry_count = base::load_le<std::uint64_t>(value.data() + 4);
  entry.root_depth = base::load_le<std::uint16_t>(value.data() + 12);
  entry.reserved = base::load_le<std::uint16_t>(value.data() + 14);
  return entry;
}

}  // namespace keldorn::txn
