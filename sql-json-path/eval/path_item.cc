/*
 * Reads JSON values in place, whether an item refers to a tree node or to a node of JSONB bytes.
 * Each PathItem reader branches on is_jsonb() first: a tree item goes to its JsonTree, while a
 * JSONB item has its header parsed and its payload read behind it. JSONB arrays and objects are
 * walked from header to header, since each child's length is learned only from its own header.
 * Children of a tree item share its owner, and children of a JSONB item are views of the same
 * bytes. A datetime item has neither form, so callers must rule it out first.
 */
#include "sql-json-path/eval/path_item.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "keldorn-base/bytes.h"
#include "keldorn-sql/json/real_format.h"

namespace keldorn::json_path {

namespace {

using sql::JsonbNodeType;

// Only the start of the node is passed on, not its length, so the bytes must already have been
// accepted by check_jsonb.
sql::JsonbHeader header_of(sql::JsonbBytes node) {
  return sql::checked_jsonb_header(node.data());
}

const std::uint8_t* payload_of(sql::JsonbBytes node, const sql::JsonbHeader& h) {
  return node.data() + h.header_len;
}

// Byte order, as the stored keys ascend; keys are short, so no library call.
int compare_keys(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Plain char may be signed; a byte such as 0xC3 would then sort before 'a' and break the
    // ascending order that jsonb_member stops on.
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

bool PathItem::as_bool() const {
  if (!is_jsonb()) return json_->as_bool();
  // The node type in the high four bits is itself the value, so no payload is read.
  return static_cast<JsonbNodeType>(jsonb_[0] >> 4) == JsonbNodeType::True;
}

std::string_view PathItem::string_value() const {
  if (!is_jsonb()) return json_->as_string();
  const sql::JsonbHeader h = header_of(jsonb_);
  return {reinterpret_cast<const char*>(payload_of(jsonb_, h)),
          static_cast<std::size_t>(h.payload_len)};
}

PathNumber PathItem::number() const {
  PathNumber n;
  if (!is_jsonb()) {
    n.text = json_->number_text();
    return n;
  }
  const sql::JsonbHeader h = header_of(jsonb_);
  // Integers and reals both take eight little-endian bytes; only the type tells how to read the
  // bits.
  const auto bits = base::load_le<std::uint64_t>(payload_of(jsonb_, h));
  if (h.type == JsonbNodeType::Integer) {
    n.form = PathNumber::Form::Integer;
    n.integer = static_cast<std::int64_t>(bits);
  } else {
    n.form = PathNumber::Form::Real;
    n.real = std::bit_cast<double>(bits);
  }
  return n;
}

std::string PathItem::number_text() const {
  const PathNumber n = number();
  switch (n.form) {
    case PathNumber::Form::Text:
      return std::string(n.text);
    case PathNumber::Form::Integer:
      return sql::json_number_from_i64(n.integer);
    case PathNumber::Form::Real:
      // The check has refused non-finite reals.
      return sql::json_number_from_f64(n.real).value_or("0");
  }
  return "0";
}

std::size_t PathItem::array_size() const {
  if (!is_jsonb()) return json_->as_array().size();
  const sql::JsonbHeader root = header_of(jsonb_);
  const std::uint8_t* p = payload_of(jsonb_, root);
  const std::uint8_t* end = jsonb_.data() + root.node_len();
  std::size_t count = 0;
  // Child nodes of 3 and 5 bytes move p from 0 to 3 to 8, the end, giving 2; an empty array gives
  // 0.
  for (; p < end; ++count) p += sql::checked_jsonb_header(p).node_len();
  return count;
}

void PathItem::append_elements(PathSequence& out) const {
  if (!is_jsonb()) {
    const auto& elements = json_->as_array();
    out.reserve(out.size() + elements.size());
    for (const JsonTree& e : elements) out.push_back(child(&e));
    return;
  }
  out.reserve(out.size() + array_size());
  const sql::JsonbHeader root = header_of(jsonb_);
  const std::uint8_t* p = payload_of(jsonb_, root);
  const std::uint8_t* end = jsonb_.data() + root.node_len();
  while (p < end) {
    const auto len = static_cast<std::size_t>(sql::checked_jsonb_header(p).node_len());
    out.push_back(jsonb(sql::JsonbBytes(p, len)));
    p += len;
  }
}

std::optional<PathItem> PathItem::member(std::string_view key) const {
  if (!is_jsonb()) {
    if (const JsonTree* value = json_->find(key)) return child(value);
    return std::nullopt;
  }
  if (auto value = jsonb_member(jsonb_, key)) return jsonb(*value);
  return std::nullopt;
}

std::optional<sql::JsonbBytes> jsonb_member(sql::JsonbBytes object, std::string_view key) {
  // Keys are stored in ascending byte order, each once. Most keys are short strings
  // with a one-byte header and differ from the one sought in their first byte.
  const sql::JsonbHeader root = header_of(object);
  const std::uint8_t* p = payload_of(object, root);
  const std::uint8_t* end = object.data() + root.node_len();
  const auto* sought = reinterpret_cast<const std::uint8_t*>(key.data());
  const std::size_t sought_len = key.size();
  while (p < end) {
    const std::uint8_t* stored;
    std::size_t stored_len;
    // A low nibble below 12 is the length itself: 0x53 is a string whose 3 bytes start at p + 1.
    if ((p[0] & 0x0F) < 12) {
      stored = p + 1;
      stored_len = p[0] & 0x0F;
    } else {
      const sql::JsonbHeader k = sql::checked_jsonb_header(p);
      stored = p + k.header_len;
      stored_len = static_cast<std::size_t>(k.payload_len);
    }
    p = stored + stored_len;
    const auto value_len = static_cast<std::size_t>(sql::checked_jsonb_header(p).node_len());
    int order;
    // An empty key has no first byte to compare, so it takes the full comparison below.
    if (stored_len != 0 && sought_len != 0 && stored[0] != sought[0]) {
      order = stored[0] < sought[0] ? -1 : 1;
    } else if (stored_len == sought_len && std::memcmp(stored, sought, sought_len) == 0) {
      return sql::JsonbBytes(p, value_len);
    } else {
      order =
          compare_keys(std::string_view(reinterpret_cast<const char*>(stored), stored_len), key);
    }
    // Seeking "b" among "a", "c" and "e" skips the value of "a" and ends at "c", without reading
    // "e".
    if (order > 0) return std::nullopt;
    p += value_len;
  }
  return std::nullopt;
}

}  // namespace keldorn::json_path
