#include "keldorn-txn/catalog_record.h"

#include "keldorn-page/bytes.h"

namespace keldorn::txn {

std::array<std::uint8_t, kCatalogRecordSize> encode_catalog_record(const CatalogEntry& entry) {
  std::array<std::uint8_t, kCatalogRecordSize> out{};
  page::store_le(out.data(), entry.root_page);
  page::store_le(out.data() + 4, entry.entry_count);
  page::store_le(out.data() + 12, entry.root_depth);
  return out;
}

std::optional<CatalogEntry> decode_catalog_record(std::span<const std::uint8_t> value) {
  if (value.size() != kCatalogRecordSize) return std::nullopt;
  CatalogEntry entry;
  entry.root_page = page::load_le<std::uint32_t>(value.data());
  entry.entry_count = page::load_le<std::uint64_t>(value.data() + 4);
  entry.root_depth = page::load_le<std::uint16_t>(value.data() + 12);
  entry.reserved = page::load_le<std::uint16_t>(value.data() + 14);
  return entry;
}

}  // namespace keldorn::txn
