// The JSONB binary form back to a JsonTree, with an explicit stack so nesting depth
// costs no recursion. Integer nodes become plain decimal texts, Real nodes their
// shortest text; object members are inserted in stored order, so a later duplicate
// wins and the tree is in key order whatever order the bytes held.
#pragma once

#include <cstddef>

#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/json/jsonb_header.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

// Decodes the node at `position` and advances it past the node. One poll step per node,
// object keys included; string bytes are copied with the poll's flag.
SqlResult<JsonTree> decode_jsonb_node(JsonbBytes bytes, std::size_t& position,
                                      CancellationPoll& cancel);

// A whole value: the root node, then no bytes left ("trailing bytes in JSONB").
SqlResult<JsonTree> decode_jsonb(JsonbBytes bytes, CancellationPoll& cancel);
SqlResult<JsonTree> decode_jsonb(JsonbBytes bytes);

}  // namespace keldorn::sql
