// Payload containment on opened JSON values, as SQL's @> answers it on JSONB: every
// member of the filter object is in the stored object with a contained value, every
// element of a filter array is matched by some stored element, and numbers compare by
// value (2.5 matches 2.50), so a payload filter answers alike on both region kinds.
// Pure; any thread.
#pragma once

#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mem {

// Whether `stored` contains `filter`.
bool json_contains(const sql::JsonTree& stored, const sql::JsonTree& filter);

}  // namespace keldorn::mem
