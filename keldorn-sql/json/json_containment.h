// Containment (`@>`, `<@`): whether one document holds another. Objects contain
// objects whose every member they have with a containing value of the same type;
// arrays contain arrays whose every element some element of theirs of the same type
// contains, and scalars equal to one of their top-level elements; scalars contain only
// equal scalars. On JSONB the test walks the two encodings in place (numbers compare
// by node, so 1 and 1.0 differ while 1.0 and 1.00 are one Real); on trees numbers
// compare by text. Both keep their own stack, so depth costs no recursion.
#pragma once

#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/json/jsonb_header.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

// Whether `candidate` is contained in `container`; malformed bytes give the JSONB
// reader's errors.
SqlResult<bool> jsonb_contains(JsonbBytes container, JsonbBytes candidate);
// The same, polling at every test, pair and element visited; with a flag, byte
// comparisons run in 8192-byte pieces with a flag read before each.
SqlResult<bool> jsonb_contains_interruptible(JsonbBytes container, JsonbBytes candidate,
                                             CancellationPoll& poll);

bool json_tree_contains(const JsonTree& container, const JsonTree& candidate);
SqlResult<bool> json_tree_contains_interruptible(const JsonTree& container,
                                                 const JsonTree& candidate, CancellationPoll& poll);

// Byte equality in 8192-byte pieces with a flag read before each (plain without one).
SqlResult<bool> bytes_equal_interruptible(JsonbBytes a, JsonbBytes b,
                                          const buffer::CancelFlag* flag);

}  // namespace keldorn::sql
