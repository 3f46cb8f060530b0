// Which built-in calls give a different result each time they run or depend on the
// clock or the session (NOW, RANDOM, the current-time functions, AT_TIMEZONE, AGE with
// one argument, DATE/TIME/DATETIME of nothing or of 'now'), and the walk that finds the
// first such call in an expression or a whole query. Names are compared upper case.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

// The name must already be upper case.
bool is_volatile_function(std::string_view name, std::size_t arg_count);
bool is_volatile_call(std::string_view name, std::span<const Expr> args);

// A pre-order walk over the tree and every query nested in it. The first volatile call
// met fills `found` with its upper-case name, when `found` is still empty.
void find_volatile_call(const Expr& expr, std::optional<std::string>& found);
void find_volatile_call(const SelectStmt& select, std::optional<std::string>& found);

}  // namespace keldorn::sql
