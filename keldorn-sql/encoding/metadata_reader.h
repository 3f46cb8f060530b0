// Reader of the catalog records' primitives. Texts are read leniently (invalid UTF-8
// becomes U+FFFD). A read past the end is "truncated schema metadata". A count read
// from the record is checked against the bytes left before anything is reserved, so
// a corrupt count cannot force a large allocation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

class MetadataReader {
 public:
  explicit MetadataReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - at_; }

  SqlResult<std::uint8_t> u8();
  SqlResult<std::uint16_t> u16();
  SqlResult<std::uint32_t> u32();
  SqlResult<std::uint64_t> u64();
  SqlResult<std::string> short_text();
  // Length 0 reads as absent.
  SqlResult<std::optional<std::string>> optional_short_text();
  SqlResult<std::string> long_text();
  SqlResult<std::vector<std::uint16_t>> u16_list();
  SqlResult<std::vector<std::string>> text_list();

  // A count of entries of at least `min_entry_bytes` each that the rest can hold.
  SqlResult<std::uint16_t> count(std::size_t min_entry_bytes);

  static std::unexpected<SqlError> truncated();

 private:
  SqlResult<std::string> text(std::size_t length);

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace keldorn::sql
