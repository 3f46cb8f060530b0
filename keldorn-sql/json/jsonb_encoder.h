// JsonTree to the JSONB binary form. The encoding is canonical: members in key order,
// shortest length codes, one encoding per number (a text that reads as a signed 64-bit
// integer is an Integer node, any other finite decimal a Real node). Encoding measures
// every container's payload first and then writes the whole node once into exactly
// the room it needs, with no buffer per container and no recursion per level.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/json/jsonb_header.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

struct JsonbNumber {
  JsonbNodeType type;  // Integer or Real
  std::uint64_t bits;  // the i64 or the f64's bit pattern
};

// The node a number text becomes: Integer when it reads as a signed 64-bit integer
// (optional sign, digits), else Real when it reads as a finite double (overflow fails,
// underflow reads as zero), else "unsupported number: {}".
SqlResult<JsonbNumber> jsonb_number(std::string_view text);

// Appends the tree's node to `out`; on failure `out` is left as it was.
SqlResult<void> encode_jsonb(const JsonTree& tree, std::vector<std::uint8_t>& out);
// The same, stepping the poll at every node (and once more per member), reading the
// flag directly at every object and before every 8192 bytes of string bytes written.
SqlResult<void> encode_jsonb_interruptible(const JsonTree& tree, std::vector<std::uint8_t>& out,
                                           CancellationPoll& cancel);

// Appends bytes; with a flag in pieces of at most 8192 bytes, the flag read before each.
SqlResult<void> append_bytes_interruptible(std::vector<std::uint8_t>& out, JsonbBytes bytes,
                                           const buffer::CancelFlag* flag);

}  // namespace keldorn::sql
