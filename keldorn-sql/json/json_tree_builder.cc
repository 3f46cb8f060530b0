#include "keldorn-sql/json/json_tree_builder.h"

namespace keldorn::sql {

void JsonTreeBuilder::add(JsonTree value) {
  if (open_.empty()) {
    root_ = std::move(value);
    return;
  }
  Open& top = open_.back();
  if (top.is_object) {
    top.members.back().value = std::move(value);
  } else {
    top.elements.push_back(std::move(value));
  }
}

JsonEventResult JsonTreeBuilder::null_value() {
  add(JsonTree::null());
  return {};
}

JsonEventResult JsonTreeBuilder::bool_value(bool value) {
  add(JsonTree::boolean(value));
  return {};
}

JsonEventResult JsonTreeBuilder::number_value(std::string_view text) {
  add(JsonTree::number(std::string(text)));
  return {};
}

JsonEventResult JsonTreeBuilder::string_value(std::string_view text) {
  add(JsonTree::string(std::string(text)));
  return {};
}

JsonEventResult JsonTreeBuilder::begin_array() {
  open_.emplace_back();
  return {};
}

JsonEventResult JsonTreeBuilder::end_array() {
  JsonTree done = JsonTree::array(std::move(open_.back().elements));
  open_.pop_back();
  add(std::move(done));
  return {};
}

JsonEventResult JsonTreeBuilder::begin_object() {
  open_.emplace_back().is_object = true;
  return {};
}

JsonEventResult JsonTreeBuilder::key(std::string_view text) {
  open_.back().members.push_back(JsonMember{std::string(text), JsonTree()});
  return {};
}

JsonEventResult JsonTreeBuilder::end_object() {
  JsonTree done = JsonTree::object(std::move(open_.back().members));
  open_.pop_back();
  add(std::move(done));
  return {};
}

std::expected<JsonTree, JsonReadError> read_json_tree(std::string_view text,
                                                      const JsonReaderOptions& options,
                                                      const buffer::CancelFlag* flag) {
  JsonTreeBuilder builder;
  if (auto r = read_json_events(text, builder, options, flag); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return builder.take();
}

}  // namespace keldorn::sql
