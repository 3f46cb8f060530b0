// A short text naming an expression: the name of an unaliased result column, and the
// written form select items and ORDER BY or GROUP BY terms are compared by. Values,
// columns, operators and calls render; every other kind renders as "?". No
// parentheses are written, so nesting does not show.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

std::string expr_to_string(const Expr& expr);

// Applies `rewrite` (SqlResult<void>(Expr&)) to each expression item of a select or
// RETURNING list; an unaliased item whose text the rewrite changed keeps the text it
// had as its output name. `edits` counts the nodes the rewrite changed, so an item it
// left alone is rendered once, not compared with itself. The first failure ends the walk.
template <typename Rewrite>
SqlResult<void> rewrite_keeping_output_names(std::vector<SelectItem>& items, Rewrite&& rewrite,
                                             const std::size_t& edits) {
  for (auto& item : items) {
    if (item.kind != SelectItem::Kind::Expr) continue;
    std::optional<std::string> before;
    if (!item.alias) before = expr_to_string(item.expr);
    std::size_t edits_before = edits;
    if (auto result = rewrite(item.expr); !result) return result;
    if (before && edits != edits_before && expr_to_string(item.expr) != *before) {
      item.alias = std::move(before);
    }
  }
  return {};
}

}  // namespace keldorn::sql
