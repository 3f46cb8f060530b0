// Key existence (`?`, `?|`, `?&` and the JSON[B]_HAS_*KEY* functions): whether a
// document's root object has a key, or its root array a string element equal to it.
// JSONB targets of `?` are walked in place. With a flag, a set flag at entry, at a poll
// or after the answer gives the interrupted error.
#pragma once

#include <string>
#include <vector>

#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

SqlResult<Value> jsonb_has_key(const Value& target, const Value& key,
                               const buffer::CancelFlag* cancel);
SqlResult<Value> jsonb_has_any_key(const Value& target, const Value& keys,
                                   const buffer::CancelFlag* cancel);
SqlResult<Value> jsonb_has_all_keys(const Value& target, const Value& keys,
                                    const buffer::CancelFlag* cancel);

// A key list: TEXT as one key (no list syntax), a JSON or JSONB array of strings.
SqlResult<std::vector<std::string>> text_list_arg(const Value& keys, CancellationPoll& poll);

}  // namespace keldorn::sql
