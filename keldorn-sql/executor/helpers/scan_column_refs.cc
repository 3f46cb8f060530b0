/*
 * Resolves the column references of an expression tree to positions in a column list. walk and
 * walk_node call each other: walk unrolls chains of binary operators, while walk_node resolves a
 * leaf reference or hands the operands of another node back to walk. Matches are appended to one
 * vector owned by the caller and never cleared here, so several expressions can be gathered before
 * a single sort_unique.
 */
#include "keldorn-sql/executor/helpers/scan_column_refs.h"

#include <algorithm>
#include <string_view>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/parser/expr_operands.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {

namespace {

using base::ascii_iequals;

// `column` is `name`, or ends in `.name`.
bool names_column(std::string_view column, std::string_view name) {
  if (ascii_iequals(column, name)) return true;
  // The strict size test leaves room for the dot and keeps the unsigned subtraction from wrapping.
  // For `t.id` and `id`, index 4 - 2 - 1 = 1 is the dot and the tail from 2 is compared.
  return column.size() > name.size() && column[column.size() - name.size() - 1] == '.' &&
         ascii_iequals(column.substr(column.size() - name.size()), name);
}

// The first match wins: with columns a.x and b.x, a bare x adds position 0 only.
void add_bare(std::string_view name, std::span<const ColumnSchema> columns,
              std::vector<std::size_t>& out) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (names_column(columns[i].name, name)) {
      out.push_back(i);
      return;
    }
  }
}

void add_qualified(const Expr::QualifiedColumn& ref, std::span<const ColumnSchema> columns,
                   std::vector<std::size_t>& out) {
  // An exact table.column match returns at once, even after bare matches were seen, so the
  // fallback can be decided only when the whole list has been read. Two columns named x make it
  // ambiguous and nothing is added.
  std::size_t bare_matches = 0;
  std::size_t bare_position = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    std::string_view name = columns[i].name;
    // The length test comes first because it guarantees that the index of the dot is in range.
    if (name.size() == ref.table.size() + 1 + ref.column.size() && name[ref.table.size()] == '.' &&
        ascii_iequals(name.substr(0, ref.table.size()), ref.table) &&
        ascii_iequals(name.substr(ref.table.size() + 1), ref.column)) {
      out.push_back(i);
      return;
    }
    if (ascii_iequals(name, ref.column)) {
      ++bare_matches;
      bare_position = i;
    }
  }
  if (bare_matches == 1) out.push_back(bare_position);
}

void walk_node(const Expr& expr, std::span<const ColumnSchema> columns,
               std::vector<std::size_t>& out);

// A binary chain is walked along its left spine in a loop, left operand first, so a
// left-deep WHERE of any length needs stack only for its right operands.
void walk(const Expr& expr, std::span<const ColumnSchema> columns, std::vector<std::size_t>& out) {
  std::vector<const Expr::BinaryOp*> spine;
  const Expr* at = &expr;
  while (const auto* op = at->get_if<Expr::BinaryOp>()) {
    spine.push_back(op);
    if (!op->left) break;
    at = op->left.get();
  }
  // When the descent stopped at an operator without a left operand, `at` is still that operator
  // and is already on the spine, so it is not visited again.
  if (!at->get_if<Expr::BinaryOp>()) walk_node(*at, columns, out);
  // The spine holds the outermost operator first. For (a + b) + c the loop above ends at a, and
  // the reverse order then visits b before c.
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
    if ((*it)->right) {
      platform::with_stack_headroom([&] { walk((*it)->right.get()[0], columns, out); });
    }
  }
}

void walk_node(const Expr& expr, std::span<const ColumnSchema> columns,
               std::vector<std::size_t>& out) {
  if (const auto* column = expr.get_if<Expr::Column>()) {
    add_bare(column->name, columns, out);
    return;
  }
  if (const auto* qualified = expr.get_if<Expr::QualifiedColumn>()) {
    add_qualified(*qualified, columns, out);
    return;
  }
  for_each_operand(
      expr,
      [&](const Expr& child) {
        platform::with_stack_headroom([&] { walk(child, columns, out); });
        return true;
      },
      [](const auto&) { return true; });
}

}  // namespace

void collect_column_refs(const Expr& expr, std::span<const ColumnSchema> columns,
                         std::vector<std::size_t>& out) {
  walk(expr, columns, out);
}

std::vector<std::size_t> referenced_columns(const Expr& expr,
                                            std::span<const ColumnSchema> columns) {
  std::vector<std::size_t> out;
  collect_column_refs(expr, columns, out);
  sort_unique(out);
  return out;
}

std::optional<std::size_t> find_column_ci(std::span<const ColumnSchema> columns,
                                          std::string_view name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (ascii_iequals(columns[i].name, name)) return i;
  }
  return std::nullopt;
}

void sort_unique(std::vector<std::size_t>& positions) {
  std::sort(positions.begin(), positions.end());
  // std::unique removes adjacent equals only, hence the sort before it: {3, 1, 3} becomes {1, 3}.
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

}  // namespace keldorn::sql
