// JSONB values on their way into the store: every one, alone or inside an array, is
// known well formed with its keys in canonical order once settled, so a stored cell
// read back from the authenticated pages is walked without being checked again.
// Stateless; any thread may call these.
#pragma once

#include <optional>

#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// True when `value` is, or is an array holding, a Jsonb value not marked well formed
// (jsonb_mark.h); inline payloads, which are never marked, always are.
bool needs_jsonb_settling(const Value& value) noexcept;

// Checks every unmarked Jsonb value in `value`. Canonical bytes are marked where they
// are and need no replacement; bytes whose objects hold keys out of order or repeated
// are written anew from their tree (the tree every reader of them sees), and the value
// to store instead is returned. Bytes the check refuses give the decoder's error.
SqlResult<std::optional<Value>> settle_jsonb(const Value& value, CancellationPoll& poll);

}  // namespace keldorn::sql
