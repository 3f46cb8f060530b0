// The items of a path evaluation's sequences: a JSON value or a datetime. A JSON item
// refers to a node in place: a node of a tree (the target, the vars, or a value the
// evaluation made, whose owner the item shares so the node lives as long as any item
// refers into it), or a node of JSONB bytes that check_jsonb has accepted and that
// outlive the evaluation. The readers below answer for either form without decoding;
// json() needs a tree node. Copying an item copies pointers, never a value. Items
// belong to the evaluating thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/json/jsonb_header.h"

namespace keldorn::json_path {

using sql::JsonTree;

enum class DatetimeKind : std::uint8_t { Date, Time, TimeTz, Timestamp, TimestampTz };

// The text form is ISO style: date and time joined by the first 'T', a zone offset
// after the time starting with '+' or '-'.
struct DatetimeValue {
  std::string text;
  DatetimeKind kind = DatetimeKind::Date;
};

// A JSON number as its node holds it: a tree's decimal text, or a JSONB node's signed
// 64-bit integer or finite double (whose decimal text is its shortest round-trip form).
struct PathNumber {
  enum class Form : std::uint8_t { Text, Integer, Real };
  Form form = Form::Text;
  std::string_view text;
  std::int64_t integer = 0;
  double real = 0;
};

class PathItem;
using PathSequence = std::vector<PathItem>;

// The value node of the member with this key in a JSONB object node (header and
// payload) of bytes that check_jsonb has accepted; none when the object has no such
// member.
std::optional<sql::JsonbBytes> jsonb_member(sql::JsonbBytes object, std::string_view key);

class PathItem {
 public:
  // A node that outlives the evaluation (the target, the vars).
  static PathItem ref(const JsonTree* node) {
    PathItem item;
    item.json_ = std::shared_ptr<const JsonTree>(std::shared_ptr<const JsonTree>(), node);
    return item;
  }
  static PathItem owned(JsonTree value) {
    PathItem item;
    item.json_ = std::make_shared<const JsonTree>(std::move(value));
    return item;
  }
  static PathItem shared(std::shared_ptr<const JsonTree> value) {
    PathItem item;
    item.json_ = std::move(value);
    return item;
  }
  static PathItem datetime(DatetimeValue value) {
    PathItem item;
    item.datetime_ = std::make_shared<const DatetimeValue>(std::move(value));
    return item;
  }
  // One whole node (header and payload) of checked JSONB bytes.
  static PathItem jsonb(sql::JsonbBytes node) {
    PathItem item;
    item.jsonb_ = node;
    return item;
  }

  bool is_datetime() const { return datetime_ != nullptr; }
  bool is_jsonb() const { return !jsonb_.empty(); }
  const DatetimeValue& datetime_value() const { return *datetime_; }
  // A tree item's node.
  const JsonTree& json() const { return *json_; }
  // A JSONB item's node, header and payload.
  sql::JsonbBytes jsonb_node() const { return jsonb_; }
  // A node inside this tree item's value, sharing its owner.
  PathItem child(const JsonTree* node) const {
    PathItem item;
    item.json_ = std::shared_ptr<const JsonTree>(json_, node);
    return item;
  }
  // The owner of this tree item's value, when the evaluation made it.
  const std::shared_ptr<const JsonTree>& json_handle() const { return json_; }

  // The readers of a JSON item, either form.
  sql::JsonKind kind() const {
    if (!is_jsonb()) return json_->kind();
    // Indexed by the node type: null, true, false, integer, real, string, array, object.
    static constexpr sql::JsonKind kByType[8] = {
        sql::JsonKind::Null,   sql::JsonKind::Bool,   sql::JsonKind::Bool,  sql::JsonKind::Number,
        sql::JsonKind::Number, sql::JsonKind::String, sql::JsonKind::Array, sql::JsonKind::Object};
    return kByType[(jsonb_[0] >> 4) & 7];
  }
  bool is_null() const { return kind() == sql::JsonKind::Null; }
  bool is_bool() const { return kind() == sql::JsonKind::Bool; }
  bool is_number() const { return kind() == sql::JsonKind::Number; }
  bool is_string() const { return kind() == sql::JsonKind::String; }
  bool is_array() const { return kind() == sql::JsonKind::Array; }
  bool is_object() const { return kind() == sql::JsonKind::Object; }
  // Each of these requires the matching kind.
  bool as_bool() const;
  std::string_view string_value() const;
  PathNumber number() const;
  // The decimal text a decoded tree would hold.
  std::string number_text() const;
  std::size_t array_size() const;
  // The elements as items, appended in order.
  void append_elements(PathSequence& out) const;
  // Calls visit(element) for each element in order while it answers true.
  template <typename Visit>
  void for_each_element(Visit&& visit) const;
  // The value of the member with this key; none when absent.
  std::optional<PathItem> member(std::string_view key) const;
  // Calls visit(key, value) for each member in ascending key order.
  template <typename Visit>
  void for_each_member(Visit&& visit) const;

 private:
  std::shared_ptr<const JsonTree> json_;
  std::shared_ptr<const DatetimeValue> datetime_;
  sql::JsonbBytes jsonb_;
};

template <typename Visit>
void PathItem::for_each_element(Visit&& visit) const {
  if (!is_jsonb()) {
    for (const JsonTree& e : json_->as_array()) {
      if (!visit(child(&e))) return;
    }
    return;
  }
  const sql::JsonbHeader root = sql::checked_jsonb_header(jsonb_.data());
  const std::uint8_t* p = jsonb_.data() + root.header_len;
  const std::uint8_t* end = jsonb_.data() + root.node_len();
  while (p < end) {
    const auto len = static_cast<std::size_t>(sql::checked_jsonb_header(p).node_len());
    if (!visit(jsonb(sql::JsonbBytes(p, len)))) return;
    p += len;
  }
}

template <typename Visit>
void PathItem::for_each_member(Visit&& visit) const {
  if (!is_jsonb()) {
    for (const auto& m : json_->members()) visit(std::string_view(m.key), child(&m.value));
    return;
  }
  const sql::JsonbHeader root = sql::checked_jsonb_header(jsonb_.data());
  const std::uint8_t* p = jsonb_.data() + root.header_len;
  const std::uint8_t* end = jsonb_.data() + root.node_len();
  while (p < end) {
    const sql::JsonbHeader key = sql::checked_jsonb_header(p);
    std::string_view key_text(reinterpret_cast<const char*>(p + key.header_len),
                              static_cast<std::size_t>(key.payload_len));
    p += key.node_len();
    const auto value_len = static_cast<std::size_t>(sql::checked_jsonb_header(p).node_len());
    visit(key_text, jsonb(sql::JsonbBytes(p, value_len)));
    p += value_len;
  }
}

}  // namespace keldorn::json_path
