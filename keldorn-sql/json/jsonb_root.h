// Answers about the root of a JSONB value read from its bytes in place: the root's node
// type from its one header, and the number of elements of an array root or members of
// an object root from one header per element or two per member. Nothing below the
// root's children is decoded or checked. Stateless; any thread may call these.
#pragma once

#include <cstdint>

#include "keldorn-sql/json/jsonb_header.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// The root's node type; only its header is read.
SqlResult<JsonbNodeType> jsonb_root_type(JsonbBytes bytes);

// The element count of an array root or the member count of an object root, one poll
// step per element or member. Requires a root of one of the two types.
SqlResult<std::int64_t> jsonb_root_child_count(JsonbBytes bytes, CancellationPoll& poll);

}  // namespace keldorn::sql
