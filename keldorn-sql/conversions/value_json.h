// Any SQL value as a JSON document, as TO_JSON and the JSON aggregates build them: the
// kinds without a JSON counterpart (date/time, text search) take their display text,
// so this sits above every value kind's text form. A caller with a cancellation flag
// passes one poll to every conversion of an operation.
#pragma once

#include <utility>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/data_type.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// Any SQL value as JSON: scalars as themselves, TEXT as a string, BLOB as lower-case
// hex, JSON and JSONB as the document, ARRAY and VECTOR as arrays (a non-finite vector
// component as null); a non-finite REAL gives "non-finite number".
SqlResult<JsonTree> sql_value_to_json(const Value& value, CancellationPoll& cancel);

// The object of JSON_OBJECT_AGG / JSONB_OBJECT_AGG: NULL keys skipped, TEXT and JSON
// keys as stored, later pairs replacing earlier ones with the same key.
SqlResult<Value> object_agg_to_json(const std::vector<std::pair<Value, Value>>& pairs,
                                    DataType target, const buffer::CancelFlag* flag);

}  // namespace keldorn::sql
