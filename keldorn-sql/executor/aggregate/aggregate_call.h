// The engine's nine aggregates (COUNT, SUM, AVG, MIN, MAX, JSON_AGG, JSONB_AGG,
// JSON_OBJECT_AGG, JSONB_OBJECT_AGG) computed over the rows of one group. The call's
// FILTER picks the rows, its argument is evaluated once per kept row, DISTINCT keeps
// the first value of each collated key, and the aggregate walks that list. Every loop
// polls the cancellation flag every 256 elements.
#pragma once

#include <compare>
#include <cstdint>
#include <span>

#include "keldorn-sql/executor/helpers/group_eval_scope.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/data_type.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

SqlResult<Value> eval_aggregate_call(const Expr::Function& call, GroupRowRefs rows,
                                     const GroupEvalScope& scope);

// Whether the first non-NULL value is an Interval (false when there is none).
SqlResult<bool> first_non_null_is_interval(std::span<const Value> values, CancellationPoll& poll);

// JSON_AGG / JSONB_AGG: NULL for no value, else the array of every value (NULL as null).
SqlResult<Value> build_json_array_agg(std::span<const Value> values, DataType target,
                                      const buffer::CancelFlag* cancel);

// Two Texts through the collation byte, everything else by the sorting order.
std::weak_ordering compare_values_collated(std::uint8_t collation, const Value& a, const Value& b);

}  // namespace keldorn::sql
