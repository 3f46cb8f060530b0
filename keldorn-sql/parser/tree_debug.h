// The single-line debug rendering of converted trees: a kind without payload is its
// name (`Commit`); one payload is name(payload); named fields are
// Name { field: value, ... }; texts in double quotes with escapes; lists in square
// brackets; absent optionals `None`, present ones `Some(...)`; operators and union
// members by their names. Users see it in "trigger body cannot execute {}".
#pragma once

#include <string>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/parser/statement.h"

namespace keldorn::sql {

std::string debug_string(const Expr& expr);
std::string debug_string(const SelectQuery& query);
std::string debug_string(const Statement& statement);

}  // namespace keldorn::sql
