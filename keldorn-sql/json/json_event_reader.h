// The JSON text reader as a stream of events. It accepts exactly the RFC 8259 grammar
// (no comments, trailing commas, NaN, leading zeros or byte order mark), reads the text
// in place and never recurses, and reports every failure as a message with the line and
// column where it was found. The tree builder sits on top of it; readers that must see
// what a tree loses (duplicate keys, the position of a member) handle the events
// themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/json/json_limits.h"

namespace keldorn::sql {

struct JsonReaderOptions {
  // The container that would make this many open at once is refused, so the default
  // accepts 127 nested containers.
  std::size_t max_nesting = MAX_JSON_NESTING;
  // An integer literal is stored as the canonical text of its value: "-0" becomes "0".
  // Every other literal is reported character for character as written.
  bool canonical_integers = true;
};

struct JsonReadError {
  std::string message;
  // Lines count from 1 (a line feed ends one). The column is the number of bytes of the
  // line read up to and including the byte where the failure was found; 0 when nothing
  // of the line was read.
  std::uint64_t line = 1;
  std::uint64_t column = 0;
  // The cancellation flag was seen set; the message is then "JSON parsing interrupted".
  bool interrupted = false;

  // "{message} at line {line} column {column}".
  std::string text() const;
};

// What a handler returns: nothing to go on, or the message that stops reading. The
// reader adds the position where it stopped (just after the token that was reported).
using JsonEventResult = std::expected<void, std::string>;

class JsonEventHandler {
 public:
  virtual ~JsonEventHandler() = default;
  virtual JsonEventResult null_value() = 0;
  virtual JsonEventResult bool_value(bool value) = 0;
  // The number's text, canonicalised as the options say.
  virtual JsonEventResult number_value(std::string_view text) = 0;
  // Escapes decoded; the view lives until the handler returns.
  virtual JsonEventResult string_value(std::string_view text) = 0;
  virtual JsonEventResult begin_array() = 0;
  virtual JsonEventResult end_array() = 0;
  virtual JsonEventResult begin_object() = 0;
  // A member's key, before its value's events.
  virtual JsonEventResult key(std::string_view text) = 0;
  virtual JsonEventResult end_object() = 0;
};

// Reads one JSON text. With a flag, the flag is read before each piece of at most
// JSON_IO_CHUNK bytes of input (reaching the end reads nothing, so an empty text never
// reads it); a set flag ends reading with an interrupted error.
std::expected<void, JsonReadError> read_json_events(std::string_view text,
                                                    JsonEventHandler& handler,
                                                    const JsonReaderOptions& options = {},
                                                    const buffer::CancelFlag* flag = nullptr);

}  // namespace keldorn::sql
