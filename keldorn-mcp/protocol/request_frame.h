// One request line read once: the message as a tree, except that a tools/call's
// params.arguments object stays a tape for the tool to read, so a thousand atoms never
// become a tree the tool only walks and drops. Every line reads as the whole text would
// (the same failures, the same tree once the arguments are put back); a line that
// repeats "params" or "arguments" where the arguments would be taken is read again as
// one tree, so the later member wins as it does there.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "keldorn-mcp/protocol/json_tape.h"
#include "keldorn-sql/json/json_event_reader.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mcp {

struct RequestFrame {
  sql::JsonTree message;
  // The arguments object, absent from the message's params.
  std::optional<JsonTape> arguments;
};

std::expected<RequestFrame, sql::JsonReadError> read_request_frame(
    std::string_view text, const sql::JsonReaderOptions& options);

}  // namespace keldorn::mcp
