// The schemas of the eight properties of a new atom (text, kind, payload, importance,
// confidence, expires_at, created_at, immutable), which mem_remember and
// mem_remember_batch copy into their own input schemas.
#pragma once

#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mcp {

// An object whose members are the eight property schemas.
sql::JsonTree atom_input_schema();

}  // namespace keldorn::mcp
