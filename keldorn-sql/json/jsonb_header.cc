/*
 * Reads and writes the header in front of each JSONB node. The reader goes from the tag byte
 * through an optional little-endian length to a bounds check, so a caller can take the payload as
 * a subspan at once. The writer gets its size from jsonb_header_size and sets the code that the
 * reader maps back to the same width.
 */
#include "keldorn-sql/json/jsonb_header.h"

namespace keldorn::sql {
namespace {

// Takes the highest byte first, so the bytes 34 12 give 0x1234. `n` is at most 8, the width of the
// result.
std::uint64_t read_le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

SqlResult<JsonbHeader> read_jsonb_header(JsonbBytes bytes) {
  if (bytes.empty()) return std::unexpected(SqlError::invalid_value("empty JSONB"));
  std::uint8_t first = bytes[0];
  if (first & 0x80) return std::unexpected(SqlError::invalid_value("invalid JSONB type tag"));
  JsonbHeader h;
  h.type = static_cast<JsonbNodeType>(first >> 4);
  std::uint8_t code = first & 0x0F;
  std::uint64_t coded = code;
  // Code 13, for example, means two length bytes, so at least three bytes must be there before the
  // length is read.
  if (code >= 12) {
    static constexpr int kWidth[4] = {1, 2, 4, 8};
    int width = kWidth[code - 12];
    if (bytes.size() < static_cast<std::size_t>(width) + 1) {
      return std::unexpected(SqlError::invalid_value("truncated JSONB header"));
    }
    coded = read_le(bytes.data() + 1, width);
    h.header_len = static_cast<std::uint8_t>(width + 1);
  }
  // A scalar's coded length is dropped, but its length bytes still count in header_len: 3C 05 is
  // an Integer whose 8 payload bytes start at offset 2.
  switch (h.type) {
    case JsonbNodeType::Null:
    case JsonbNodeType::True:
    case JsonbNodeType::False:
      h.payload_len = 0;
      break;
    case JsonbNodeType::Integer:
    case JsonbNodeType::Real:
      h.payload_len = 8;
      break;
    default:
      h.payload_len = coded;
      break;
  }
  // Written as a subtraction because header_len plus a 64-bit coded length could wrap around; the
  // checks above ensure that size is at least header_len.
  if (h.payload_len > bytes.size() - h.header_len) {
    return std::unexpected(SqlError::invalid_value("JSONB payload truncated"));
  }
  return h;
}

SqlResult<std::uint64_t> jsonb_node_len(JsonbBytes bytes) {
  auto h = read_jsonb_header(bytes);
  if (!h) return std::unexpected(std::move(h.error()));
  return h->node_len();
}

std::size_t put_jsonb_header(JsonbNodeType type, std::uint64_t payload_len, std::uint8_t* out) {
  auto tag = static_cast<std::uint8_t>(static_cast<std::uint8_t>(type) << 4);
  // Scalars with a fixed payload always carry code 0.
  if (type <= JsonbNodeType::Real) {
    out[0] = tag;
    return 1;
  }
  std::size_t size = jsonb_header_size(payload_len);
  if (size == 1) {
    out[0] = static_cast<std::uint8_t>(tag | payload_len);
    return 1;
  }
  // Indexed by header size, of which only 2, 3, 5 and 9 get here. A String of 300 bytes takes size
  // 3 and code 13, which gives 5D 2C 01.
  static constexpr std::uint8_t kCode[10] = {0, 0, 12, 13, 0, 14, 0, 0, 0, 15};
  out[0] = static_cast<std::uint8_t>(tag | kCode[size]);
  for (std::size_t i = 1; i < size; ++i) {
    out[i] = static_cast<std::uint8_t>(payload_len >> (8 * (i - 1)));
  }
  return size;
}

void write_jsonb_header(JsonbNodeType type, std::uint64_t payload_len,
                        std::vector<std::uint8_t>& out) {
  // Nine bytes hold the largest header, a tag and a 64-bit length.
  std::uint8_t buf[9];
  std::size_t n = put_jsonb_header(type, payload_len, buf);
  out.insert(out.end(), buf, buf + n);
}

}  // namespace keldorn::sql
