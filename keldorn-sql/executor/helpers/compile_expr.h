// compile_expr: the compiled tree (CompiledExpr) of one expression over one row layout.
// Column names are resolved in the layout and comparison collations chosen once, here;
// literals, bound outer values, columns, parameters, unary and binary operators and
// IS [NOT] NULL get nodes of their own, and every other expression (a name the layout
// lacks included) becomes a general node that refers to it, so the evaluator reports
// its errors when the node is evaluated. Never fails. The tree refers into `expr`,
// which must outlive it, and not to `columns`.
#pragma once

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/compiled_expr.h"
#include "keldorn-sql/parser/expr.h"

namespace keldorn::sql {

CompiledExpr compile_expr(const Expr& expr, const ColumnMap& columns);

}  // namespace keldorn::sql
