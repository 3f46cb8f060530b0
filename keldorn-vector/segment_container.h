// The persisted container of a SQL table's ANN segment: a header record under key 0 of
// the table "__annseg_" + table name, and the body cut into chunks of 1 MiB (the last
// one shorter) under keys 1 .. chunk_count, every key a 4-byte big-endian integer. The
// header carries the build's identity (configuration fingerprint, dimension, metric,
// columns, the table's root stamp), one dictionary of filter-value keys per filter
// column, the body's digest, and ends with a BLAKE3 digest of every byte before it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-vector/config_fingerprint.h"

namespace keldorn::vector {

inline constexpr std::string_view kSegmentTablePrefix = "__annseg_";
inline constexpr std::uint16_t kSegmentFormatVersion = 4;
inline constexpr std::size_t kSegmentChunkBytes = 1048576;
inline constexpr std::size_t kHeaderDigestBytes = 32;

struct SegmentHeader {
  std::uint16_t format_version = kSegmentFormatVersion;
  Fingerprint config_digest{};
  std::uint16_t dim = 0;
  std::uint8_t metric = 0;
  std::uint64_t point_count = 0;
  std::uint64_t max_row_id = 0;
  std::uint64_t root_page = 0;
  std::uint64_t root_txn_id = 0;
  std::uint32_t vector_column = 0;
  std::vector<std::uint32_t> filter_columns;
  // Per filter column, the key bytes of each value; entry j carries code j.
  std::vector<std::vector<std::vector<std::uint8_t>>> dictionaries;
  Fingerprint reserved_digest{};
  Fingerprint body_digest{};
  std::uint32_t chunk_count = 0;
  std::string note;
};

std::string segment_table_name(std::string_view table);
// The 4-byte big-endian key of header (0) or chunk i.
std::array<std::uint8_t, 4> segment_key(std::uint32_t index);

std::vector<std::uint8_t> encode_segment_header(const SegmentHeader& header);

// The header, or the detail of why it is refused ("truncated", "bad magic", ...).
std::expected<SegmentHeader, std::string> parse_segment_header(std::span<const std::uint8_t> bytes);

// The body cut into the chunks the container stores.
std::vector<std::vector<std::uint8_t>> chunk_segment_body(std::span<const std::uint8_t> body);

}  // namespace keldorn::vector
