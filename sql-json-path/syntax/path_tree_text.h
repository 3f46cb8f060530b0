// A one-line rendering of a path tree, node names as the tree declares them
// (`Member(Root, "a")`, `Gt(Current, 1)`, `strict ...`). Tests and diagnostics compare
// trees through it; it is not the path syntax and is never parsed back.
#pragma once

#include <string>

#include "sql-json-path/syntax/path_tree.h"

namespace keldorn::json_path {

std::string path_tree_text(const JsonPath& path);
std::string path_expr_text(const PathExpr& expr);
std::string path_predicate_text(const PathPredicate& predicate);

}  // namespace keldorn::json_path
