/*
 * Records JSON reader events on a flat tape and can replay them into a tree. read_json_tape drives
 * the reader with a JsonTapeRecorder, whose callbacks each add one entry and, for numbers, strings
 * and keys, copy the text as well. tree() later hands the same events in the same order to a
 * JsonTreeBuilder. The recorder accepts every event, so a refusal comes from the reader or the
 * builder.
 */
#include "keldorn-mcp/protocol/json_tape.h"

#include "keldorn-sql/json/json_tree_builder.h"

namespace keldorn::mcp {

void JsonTape::add(Event event, std::string_view text) {
  // The offset is the arena's size before the append, so the entry has to be made first. Key "a"
  // followed by number "12" gives offsets 0 and 1 over the bytes "a12".
  entries_.push_back(Entry{event, static_cast<std::uint32_t>(bytes_.size()),
                           static_cast<std::uint32_t>(text.size())});
  bytes_.append(text);
}

// Entries index into the bytes, so the two are emptied together.
void JsonTape::clear() {
  entries_.clear();
  bytes_.clear();
}

// Replays without changing the tape, so the tape can still be walked afterwards.
std::expected<sql::JsonTree, std::string> JsonTape::tree() const {
  sql::JsonTreeBuilder builder;
  for (const Entry& entry : entries_) {
    sql::JsonEventResult step;
    switch (entry.event) {
      case Event::Null:
        step = builder.null_value();
        break;
      case Event::False:
      case Event::True:
        step = builder.bool_value(entry.event == Event::True);
        break;
      case Event::Number:
        step = builder.number_value(text(entry));
        break;
      case Event::String:
        step = builder.string_value(text(entry));
        break;
      case Event::BeginArray:
        step = builder.begin_array();
        break;
      case Event::EndArray:
        step = builder.end_array();
        break;
      case Event::BeginObject:
        step = builder.begin_object();
        break;
      case Event::Key:
        step = builder.key(text(entry));
        break;
      case Event::EndObject:
        step = builder.end_object();
        break;
    }
    // The first event the builder refuses ends the replay, and the partial tree goes with the
    // builder.
    if (!step) return std::unexpected(std::move(step.error()));
  }
  return builder.take();
}

sql::JsonEventResult JsonTapeRecorder::null_value() {
  tape_.add(JsonTape::Event::Null);
  return {};
}
sql::JsonEventResult JsonTapeRecorder::bool_value(bool value) {
  tape_.add(value ? JsonTape::Event::True : JsonTape::Event::False);
  return {};
}
sql::JsonEventResult JsonTapeRecorder::number_value(std::string_view text) {
  tape_.add(JsonTape::Event::Number, text);
  return {};
}
sql::JsonEventResult JsonTapeRecorder::string_value(std::string_view text) {
  tape_.add(JsonTape::Event::String, text);
  return {};
}
sql::JsonEventResult JsonTapeRecorder::begin_array() {
  tape_.add(JsonTape::Event::BeginArray);
  return {};
}
sql::JsonEventResult JsonTapeRecorder::end_array() {
  tape_.add(JsonTape::Event::EndArray);
  return {};
}
sql::JsonEventResult JsonTapeRecorder::begin_object() {
  tape_.add(JsonTape::Event::BeginObject);
  return {};
}
sql::JsonEventResult JsonTapeRecorder::key(std::string_view text) {
  tape_.add(JsonTape::Event::Key, text);
  return {};
}
sql::JsonEventResult JsonTapeRecorder::end_object() {
  tape_.add(JsonTape::Event::EndObject);
  return {};
}

std::expected<JsonTape, sql::JsonReadError> read_json_tape(std::string_view text,
                                                           const sql::JsonReaderOptions& options) {
  // The recorder only refers to this tape. If the read fails, the events recorded so far are
  // dropped with it.
  JsonTape tape;
  JsonTapeRecorder recorder(tape);
  if (auto read = sql::read_json_events(text, recorder, options); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return tape;
}

}  // namespace keldorn::mcp
