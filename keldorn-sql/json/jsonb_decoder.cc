/*
 * Turns JSONB bytes back into a JsonTree in one forward pass. decode_jsonb_node reads the header
 * at the current offset, pushes an entry for a container or hands a scalar's payload to
 * decode_scalar, and gives each finished value to the entry on top of the stack. A container is
 * finished when the offset reaches its end, and it then becomes a value of its own parent. The
 * decode_jsonb overloads start at offset 0 and also refuse bytes left over after the root.
 */
#include "keldorn-sql/json/jsonb_decoder.h"

#include <bit>
#include <cmath>
#include <string_view>
#include <vector>

#include "keldorn-base/bytes.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/real_format.h"
#include "keldorn-sql/json/utf8_check.h"

namespace keldorn::sql {
namespace {

// A scalar node's tree; `payload` lies within the bytes.
SqlResult<JsonTree> decode_scalar(JsonbNodeType type, JsonbBytes payload,
                                  const buffer::CancelFlag* flag) {
  switch (type) {
    case JsonbNodeType::Null:
      return JsonTree::null();
    case JsonbNodeType::True:
      return JsonTree::boolean(true);
    case JsonbNodeType::False:
      return JsonTree::boolean(false);
    case JsonbNodeType::Integer:
      return JsonTree::number(json_number_from_i64(
          static_cast<std::int64_t>(base::load_le<std::uint64_t>(payload.data()))));
    case JsonbNodeType::Real: {
      auto text =
          json_number_from_f64(std::bit_cast<double>(base::load_le<std::uint64_t>(payload.data())));
      if (!text) return std::unexpected(SqlError::invalid_value("non-finite JSONB number"));
      return JsonTree::number(std::move(*text));
    }
    case JsonbNodeType::String: {
      std::string_view s(reinterpret_cast<const char*>(payload.data()), payload.size());
      if (utf8_error(s)) return std::unexpected(SqlError::invalid_value("JSONB string not UTF-8"));
      auto copy = json_string_from_bytes(s, flag);
      if (!copy) return std::unexpected(std::move(copy.error()));
      return JsonTree::string(std::move(*copy));
    }
    // The caller handles arrays and objects itself, so what arrives here is a tag that names no
    // scalar.
    default:
      return std::unexpected(SqlError::invalid_value("invalid JSONB type tag"));
  }
}

}  // namespace

// `position` is written only on success, so a failed call leaves the caller's offset as it was. It
// must not lie beyond the end of `bytes`, or the length computed from it would wrap.
SqlResult<JsonTree> decode_jsonb_node(JsonbBytes bytes, std::size_t& position,
                                      CancellationPoll& cancel) {
  struct Open {
    bool is_object;
    std::size_t end;
    JsonTree::Array elements;
    JsonTree::Object members;
    bool have_key = false;
  };
  std::vector<Open> open;
  std::size_t pos = position;
  JsonTree result;
  for (;;) {
    JsonTree value;
    // Tested before a header is read, so an empty container, whose end equals its first payload
    // offset, closes on the next turn instead of reading its sibling as a child.
    if (!open.empty() && pos == open.back().end) {
      Open& top = open.back();
      if (top.is_object && top.have_key) {
        return std::unexpected(SqlError::invalid_value("empty JSONB"));
      }
      value = top.is_object ? JsonTree::object(std::move(top.members))
                            : JsonTree::array(std::move(top.elements));
      open.pop_back();
    } else {
      // A child sees only the bytes up to its container's end, so its length cannot reach into
      // whatever follows the container.
      const std::size_t limit = open.empty() ? bytes.size() : open.back().end;
      if (auto r = cancel.step(); !r) return std::unexpected(r.error());
      JsonbBytes node = bytes.subspan(pos, limit - pos);
      auto h = read_jsonb_header(node);
      if (!h) return std::unexpected(std::move(h.error()));
      if (h->type == JsonbNodeType::Array || h->type == JsonbNodeType::Object) {
        open.push_back({h->type == JsonbNodeType::Object,
                        pos + static_cast<std::size_t>(h->node_len()),
                        {},
                        {}});
        pos += h->header_len;
        continue;
      }
      auto scalar = decode_scalar(h->type, h->payload(node), cancel.flag());
      if (!scalar) return std::unexpected(std::move(scalar.error()));
      value = std::move(*scalar);
      pos += static_cast<std::size_t>(h->node_len());
    }
    if (open.empty()) {
      result = std::move(value);
      break;
    }
    Open& parent = open.back();
    if (!parent.is_object) {
      parent.elements.push_back(std::move(value));
    } else if (!parent.have_key) {
      if (!value.is_string()) {
        return std::unexpected(SqlError::invalid_value("JSONB object key not string"));
      }
      // The key waits here with a placeholder value until the next finished value fills it in
      // through back(). Duplicates stay in the list in stored order.
      parent.members.push_back({std::move(value.as_string()), JsonTree()});
      parent.have_key = true;
    } else {
      parent.members.back().value = std::move(value);
      parent.have_key = false;
    }
  }
  position = pos;
  return result;
}

SqlResult<JsonTree> decode_jsonb(JsonbBytes bytes, CancellationPoll& cancel) {
  std::size_t pos = 0;
  auto tree = decode_jsonb_node(bytes, pos, cancel);
  if (!tree) return tree;
  if (pos != bytes.size())
    return std::unexpected(SqlError::invalid_value("trailing bytes in JSONB"));
  return tree;
}

SqlResult<JsonTree> decode_jsonb(JsonbBytes bytes) {
  CancellationPoll none;
  return decode_jsonb(bytes, none);
}

}  // namespace keldorn::sql
