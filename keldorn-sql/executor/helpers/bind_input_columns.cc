/*
 * Replaces column names in an expression with the input slots a ColumnMap finds for them. The work
 * is done on copies, so the caller's expressions and select items stay unchanged, and
 * bind_select_item_columns applies the same binding to a whole select list.
 */
#include "keldorn-sql/executor/helpers/bind_input_columns.h"

#include <optional>
#include <string>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/executor/helpers/expr_rewriter.h"
#include "keldorn-sql/parser/expr_to_string.h"

namespace keldorn::sql {

bool pseudo_row_qualifier(std::string_view table) {
  const std::string lower = base::ascii_lower(table);
  return lower == "excluded" || lower == "new" || lower == "old";
}

Expr bind_input_columns(const Expr& expr, const ColumnMap& columns) {
  auto bind = [&](Expr& node) -> std::optional<SqlResult<void>> {
    std::optional<SqlResult<std::size_t>> found;
    if (const auto* c = node.get_if<Expr::Column>()) {
      found = columns.resolve_column(c->name);
    } else if (const auto* q = node.get_if<Expr::QualifiedColumn>();
               q != nullptr && !pseudo_row_qualifier(q->table)) {
      found = columns.resolve_qualified_column(q->table, q->column);
    }
    // An empty result marks a node this callback did not look up, including a column qualified by
    // excluded, new or old.
    if (!found) return std::nullopt;
    // One that does not resolve stays for the evaluator to report.
    if (*found) node = Expr(Expr::InputRef{**found, std::nullopt});
    return SqlResult<void>{};
  };
  // The walk edits this copy in place and could stop halfway, so on failure the untouched original
  // is returned.
  Expr copy = expr;
  // The walk has no failure of its own; an expression too deep to walk stays as written.
  if (auto r = NodeRewriter(bind).rewrite(copy); !r) return expr;
  return copy;
}

std::vector<SelectItem> bind_select_item_columns(std::span<const SelectItem> items,
                                                 const ColumnMap& columns) {
  std::vector<SelectItem> out(items.begin(), items.end());
  for (SelectItem& item : out) {
    if (item.kind != SelectItem::Kind::Expr || item.expr.get_if<Expr::Column>() != nullptr ||
        item.expr.get_if<Expr::QualifiedColumn>() != nullptr) {
      continue;
    }
    // The name has to be taken before binding, since afterwards the expression holds slots in
    // place of the column names its text is made from.
    if (!item.alias) item.alias = expr_to_string(item.expr);
    item.expr = bind_input_columns(item.expr, columns);
  }
  return out;
}

}  // namespace keldorn::sql
