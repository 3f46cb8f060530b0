// The items of a path evaluation's sequences: a JSON value or a datetime. A JSON item
// refers to a node in place: a node of the target or the vars (no owner), or a node
// inside a value the evaluation made, whose owner the item shares so the node lives as
// long as any item refers into it. Copying an item copies a pointer, never a value.
// Items belong to the evaluating thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "keldorn-sql/json/json_tree.h"

namespace keldorn::json_path {

using sql::JsonTree;

enum class DatetimeKind : std::uint8_t { Date, Time, TimeTz, Timestamp, TimestampTz };

// The text form is ISO style: date and time joined by the first 'T', a zone offset
// after the time starting with '+' or '-'.
struct DatetimeValue {
  std::string text;
  DatetimeKind kind = DatetimeKind::Date;
};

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
  static PathItem datetime(DatetimeValue value) {
    PathItem item;
    item.datetime_ = std::make_shared<const DatetimeValue>(std::move(value));
    return item;
  }

  bool is_datetime() const { return datetime_ != nullptr; }
  const JsonTree& json() const { return *json_; }
  const DatetimeValue& datetime_value() const { return *datetime_; }
  // A node inside this item's JSON value, sharing its owner.
  PathItem child(const JsonTree* node) const {
    PathItem item;
    item.json_ = std::shared_ptr<const JsonTree>(json_, node);
    return item;
  }
  // The owner of this item's value, when the evaluation made it.
  const std::shared_ptr<const JsonTree>& json_handle() const { return json_; }

 private:
  std::shared_ptr<const JsonTree> json_;
  std::shared_ptr<const DatetimeValue> datetime_;
};

using PathSequence = std::vector<PathItem>;

}  // namespace keldorn::json_path
