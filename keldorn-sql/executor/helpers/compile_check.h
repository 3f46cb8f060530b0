// The compilability test of a SELECT: whether everything it evaluates depends only on
// committed table data and its bound parameters, so that a compiled statement may keep
// its last result for the same parameters on the same commit and run without a
// statement clock. The test is conservative: a construct it does not know, a volatile
// or session-dependent call, a value of an outer query (InputRef), a table function, a
// system table or a TEMP table makes it false, and false is never an error. It runs
// once, at compile time, against the catalog of that moment; a catalog change compiles
// the statement again.
#pragma once

#include <string>
#include <unordered_set>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

// The state of one top-level test, created empty for it.
struct CompileCheckContext {
  const Catalog& catalog;
  // ASCII-lowercased names of the views whose definitions are being checked: a view
  // met again inside itself answers true, and the outer check of it decides.
  std::unordered_set<std::string> views_in_progress;
  // ASCII-lowercased names of the common table expressions in scope, whose bodies are
  // checked on their own.
  std::unordered_set<std::string> cte_names;
};

bool is_compilable_expr(CompileCheckContext& context, const Expr& expr);
bool is_compilable_select(CompileCheckContext& context, const SelectStmt& select);
// A plain SELECT, or a set operation whose sides, ORDER BY, LIMIT and OFFSET pass; no
// data-changing body passes.
bool is_compilable_body(CompileCheckContext& context, const SelectBody& body);
// Every WITH body, its name then in scope, and the main body.
bool is_compilable_query(CompileCheckContext& context, const SelectQuery& query);
// A FROM name: a CTE in scope, a stored table whose stored expressions pass, a view
// whose own query passes, or a materialised view.
bool is_compilable_relation(CompileCheckContext& context, const std::string& name);
// The offsets of a window frame's PRECEDING and FOLLOWING bounds.
bool frame_bounds_compilable(CompileCheckContext& context, const WindowFrame& frame);
// Each column's DEFAULT and GENERATED expression, when present, holds no subquery, no
// `$n` and passes the expression test.
bool columns_compilable(const Catalog& catalog, std::span<const ColumnSchema> columns);
// Whether `name`, ASCII lower case, is a TEMP table, whose rows are the connection's
// own, outside the commit generation.
bool names_temp_table(const Catalog& catalog, const std::string& name);
// The stored table `name` (ASCII lower case) names when it is not a TEMP table and its
// stored expressions pass `columns_compilable`, so that what a read of it yields depends
// only on the commit generation; otherwise null.
const TableSchema* committed_table(const Catalog& catalog, const std::string& name);

}  // namespace keldorn::sql
