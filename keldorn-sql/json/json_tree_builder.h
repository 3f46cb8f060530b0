// Builds a JsonTree from the reader's events with an explicit stack of open
// containers. Object members are collected in input order and sorted once when the
// object closes, the later of two equal keys winning.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/json/json_event_reader.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::sql {

class JsonTreeBuilder final : public JsonEventHandler {
 public:
  JsonEventResult null_value() override;
  JsonEventResult bool_value(bool value) override;
  JsonEventResult number_value(std::string_view text) override;
  JsonEventResult string_value(std::string_view text) override;
  JsonEventResult begin_array() override;
  JsonEventResult end_array() override;
  JsonEventResult begin_object() override;
  JsonEventResult key(std::string_view text) override;
  JsonEventResult end_object() override;

  // The finished root; valid once the reader has succeeded.
  JsonTree take() { return std::move(root_); }

 private:
  struct Open {
    bool is_object = false;
    JsonTree::Array elements;
    JsonTree::Object members;
  };

  void add(JsonTree value);

  std::vector<Open> open_;
  JsonTree root_;
};

// Reads one JSON text into a tree (the reader's rules and messages, no SQL wrapping).
std::expected<JsonTree, JsonReadError> read_json_tree(std::string_view text,
                                                      const JsonReaderOptions& options = {},
                                                      const buffer::CancelFlag* flag = nullptr);

}  // namespace keldorn::sql
