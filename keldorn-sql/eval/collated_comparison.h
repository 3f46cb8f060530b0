// Comparisons under a text collation, and the IN and BETWEEN predicates built on them.
// Two Text values under NOCASE (1) or RTRIM (2) compare through the collation; every
// other pair goes to eval_binary_op, so its cross-type rules hold here too.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

SqlResult<Value> eval_binary_op_collated(const Value& left, BinaryOperator op, const Value& right,
                                         std::uint8_t collation, const buffer::CancelFlag* cancel);

// A plain boolean: NULL (or any non-Boolean) comparison counts as false.
SqlResult<bool> eval_collated_equality(const Value& left, const Value& right,
                                       std::uint8_t collation);

// IN over expressions: items are evaluated in order and the first match stops.
SqlResult<Value> eval_in_list(const Expr& needle_expr, const Value& needle,
                              std::span<const Expr> items, const EvalCall& call, bool negated);

// IN over a prepared constant set: one hash probe unless the needle's kind could equal
// a stored value of another family, or a text collation applies.
SqlResult<Value> eval_in_set(const Value& needle, const InSetValues& set, std::uint16_t families,
                             bool has_null, bool negated, std::uint8_t collation);

SqlResult<Value> eval_between(const Value& v, const Value& low, const Value& high, bool negated,
                              std::uint8_t low_collation, std::uint8_t high_collation);

// The family bit of a value's kind among those a comparison casts between (Date 1,
// Time 2, Timestamp 4, Interval 8, Text 16, Integer 32, else 0): IN sets and hash joins
// keep the OR of their members' bits to know which probes must compare one by one.
std::uint16_t kind_family_bit(const Value& v);

// The InSet node testing `needle` against `candidates` (the values of an uncorrelated
// IN subquery or a constant IN list): a NULL candidate sets has_null, the others become
// the distinct members, and families is the OR of the members' family bits.
Expr build_in_set(Expr needle, std::vector<Value> candidates, bool negated, Collation collation);

}  // namespace keldorn::sql
