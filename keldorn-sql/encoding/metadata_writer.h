// Writer of the catalog records' primitives: little-endian integers, short texts
// (u16 length), long texts (u32 length), u16 lists and text lists. The first failure
// (an oversized field or count, or a text that is not valid UTF-8 and so could not be
// read back as written) is kept and every later write is skipped; take() returns the
// bytes or that failure, never partial bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

class MetadataWriter {
 public:
  void u8(std::uint8_t v);
  void u16(std::uint16_t v);
  void u64(std::uint64_t v);
  // A count or length that must fit 16 bits.
  void count16(std::size_t n);
  void short_text(std::string_view text);
  // Absent as length 0.
  void optional_short_text(const std::optional<std::string>& text);
  void long_text(std::string_view text);
  void u16_list(std::span<const std::uint16_t> values);
  void text_list(std::span<const std::string> texts);

  SqlResult<std::vector<std::uint8_t>> take();

 private:
  bool usable_text(std::string_view text);
  void fail(const char* message);

  std::vector<std::uint8_t> out_;
  std::optional<SqlError> error_;
};

}  // namespace keldorn::sql
