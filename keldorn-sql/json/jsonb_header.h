// The node header of the JSONB binary form: bit 7 zero, the node type in bits 6..4, a
// length code in bits 3..0 (0-11 literal, 12/13/14/15: the next 1/2/4/8 bytes hold the
// payload length, little-endian). Null, true and false have no payload and numbers
// always 8 bytes, whatever the code says; the writer always takes the shortest code.
// Every field is part of the stored format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

enum class JsonbNodeType : std::uint8_t {
  Null = 0,
  True = 1,
  False = 2,
  Integer = 3,
  Real = 4,
  String = 5,
  Array = 6,
  Object = 7,
};

using JsonbBytes = std::span<const std::uint8_t>;

struct JsonbHeader {
  JsonbNodeType type = JsonbNodeType::Null;
  std::uint8_t header_len = 1;  // 1, 2, 3, 5 or 9
  std::uint64_t payload_len = 0;

  std::uint64_t node_len() const { return header_len + payload_len; }
  // The payload of the node that starts at `node`.
  JsonbBytes payload(JsonbBytes node) const {
    return node.subspan(header_len, static_cast<std::size_t>(payload_len));
  }
};

// Reads the header at the start of `bytes`; header and payload are guaranteed to lie
// within them. Errors: "empty JSONB", "invalid JSONB type tag", "truncated JSONB
// header", "JSONB payload truncated".
SqlResult<JsonbHeader> read_jsonb_header(JsonbBytes bytes);

// The header of a node inside bytes that check_jsonb has accepted: the same fields,
// with no bound checked again.
inline JsonbHeader checked_jsonb_header(const std::uint8_t* node) {
  JsonbHeader h;
  h.type = static_cast<JsonbNodeType>(node[0] >> 4);
  const std::uint8_t code = node[0] & 0x0F;
  std::uint64_t coded = code;
  if (code >= 12) {
    const int width = 1 << (code - 12);
    coded = 0;
    for (int i = width; i >= 1; --i) coded = (coded << 8) | node[i];
    h.header_len = static_cast<std::uint8_t>(width + 1);
  }
  if (h.type <= JsonbNodeType::False) {
    h.payload_len = 0;
  } else if (h.type <= JsonbNodeType::Real) {
    h.payload_len = 8;
  } else {
    h.payload_len = coded;
  }
  return h;
}

// read_jsonb_header without its error: false exactly where it fails (it then names the
// fault), so a walk's hot loop reads a header inline.
inline bool try_read_jsonb_header(JsonbBytes bytes, JsonbHeader& h) {
  if (bytes.empty() || (bytes[0] & 0x80) != 0) return false;
  const std::uint8_t code = bytes[0] & 0x0F;
  if (code >= 12 && bytes.size() < (std::size_t{1} << (code - 12)) + 1) return false;
  h = checked_jsonb_header(bytes.data());
  return h.payload_len <= bytes.size() - h.header_len;
}

// The whole node's length (header plus payload).
SqlResult<std::uint64_t> jsonb_node_len(JsonbBytes bytes);

// The size of the header that the writer uses for a payload of this length.
inline std::size_t jsonb_header_size(std::uint64_t payload_len) {
  if (payload_len <= 11) return 1;
  if (payload_len <= 0xFF) return 2;
  if (payload_len <= 0xFFFF) return 3;
  if (payload_len <= 0xFFFFFFFFULL) return 5;
  return 9;
}

// Writes the shortest header into `out`, which must have room for it; returns the
// number of bytes written.
std::size_t put_jsonb_header(JsonbNodeType type, std::uint64_t payload_len, std::uint8_t* out);

// Appends the shortest header.
void write_jsonb_header(JsonbNodeType type, std::uint64_t payload_len,
                        std::vector<std::uint8_t>& out);

}  // namespace keldorn::sql
