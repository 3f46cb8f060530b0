// A JSON value kept as the reader's events in document order, each event's text in one
// byte arena: what a tool call's arguments stay until the tool reads them. A reader that
// knows the shape it expects walks the events directly, with no tree between; any other
// asks for the tree, which is the one the reader's tree builder makes of the same text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/json/json_event_reader.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mcp {

class JsonTape {
 public:
  enum class Event : std::uint8_t {
    Null,
    False,
    True,
    Number,
    String,
    BeginArray,
    EndArray,
    BeginObject,
    Key,
    EndObject
  };
  // A Number's, String's or Key's text lies at `at` in the arena.
  struct Entry {
    Event event;
    std::uint32_t at = 0;
    std::uint32_t size = 0;
  };

  void add(Event event, std::string_view text = {});
  void clear();

  std::span<const Entry> entries() const { return entries_; }
  std::string_view text(const Entry& entry) const {
    return std::string_view(bytes_).substr(entry.at, entry.size);
  }

  // The tree of the recorded value; the builder's own failure as its message.
  std::expected<sql::JsonTree, std::string> tree() const;

 private:
  std::vector<Entry> entries_;
  std::string bytes_;
};

// Records every event it is handed onto a tape.
class JsonTapeRecorder final : public sql::JsonEventHandler {
 public:
  explicit JsonTapeRecorder(JsonTape& tape) : tape_(tape) {}

  sql::JsonEventResult null_value() override;
  sql::JsonEventResult bool_value(bool value) override;
  sql::JsonEventResult number_value(std::string_view text) override;
  sql::JsonEventResult string_value(std::string_view text) override;
  sql::JsonEventResult begin_array() override;
  sql::JsonEventResult end_array() override;
  sql::JsonEventResult begin_object() override;
  sql::JsonEventResult key(std::string_view text) override;
  sql::JsonEventResult end_object() override;

 private:
  JsonTape& tape_;
};

// One JSON text onto a tape, under the reader's rules and messages.
std::expected<JsonTape, sql::JsonReadError> read_json_tape(std::string_view text,
                                                           const sql::JsonReaderOptions& options);

}  // namespace keldorn::mcp
