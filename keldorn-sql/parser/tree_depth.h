// The depth bound of a converted statement, checked once right after conversion,
// before the engine binds, plans or runs it.
//
// The parser builds flat chains (`1 + 1 + ...`, `a IS NULL IS NULL ...`, UNION arms) in
// a loop, so its nesting limit never sees them, yet they become trees as deep as they
// are long, and many later walks (binder, planner, executor, analyses) recurse once per
// level on the stack of the thread that runs the statement. A statement whose tree is
// deeper than kMaxTreeDepth is refused with the nesting limit's own error instead.
//
// The depth counts one level for each expression node, SELECT block, set operation,
// data-changing body, query and statement along the deepest path; lists (IN lists,
// VALUES rows, CASE arms, select items) add nothing. The measure itself keeps its path
// on the heap, so it cannot overflow whatever it is given.
#pragma once

#include <cstddef>

#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// The deepest statement the engine runs. Statements run on the main thread or on
// threads started with the default stack (the 8 MiB stack limit); the pool threads
// only evaluate, which steps onto fresh stack segments as the syntax-tree walks do.
// The deepest-framed walks per level are the executor's over set-operation arms: an
// AddressSanitizer build needs 4.9 MiB of stack for 4,990 UNION arms (1 KiB a level),
// 3.7 MiB for 4,990 terms of an operator chain (760 bytes); a release build 360 and
// 150 bytes a level. 4,000 levels then take at most 4 MiB, half the stack, and leave
// the other half to the frames the statement runs above (a trigger body runs inside
// the statement that fired it, a view body where the view is read). Chains written by
// hand, a few thousand terms or arms, stay well inside.
inline constexpr std::size_t kMaxTreeDepth = 4000;

// The depth of the tree, or a number above `stop_at` once the walk finds a path longer
// than that (it stops there).
std::size_t statement_depth(const Statement& statement, std::size_t stop_at);

// The nesting limit's error for a statement deeper than kMaxTreeDepth.
SqlResult<void> check_statement_depth(const Statement& statement);

}  // namespace keldorn::sql
