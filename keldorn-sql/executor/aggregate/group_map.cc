/*
 * Splits materialised rows into groups and evaluates expressions over one group. GROUP BY items
 * are first resolved to expressions; build_group_map then computes each row's key, numbers the
 * distinct keys as they first appear, sorts those numbers by key and lays the row pointers out in
 * one flat array, group after group. eval_over_group works on one slice of that array, taking its
 * first row for whatever is not an aggregate. Nothing copies the input rows, and the grouped
 * result stays tied to them.
 */
#include "keldorn-sql/executor/aggregate/group_map.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>
#include <utility>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/collated_comparison.h"
#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/executor/aggregate/group_expr.h"
#include "keldorn-sql/executor/helpers/expression_collations.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/collated_key.h"
#include "keldorn-sql/types/row_key_table.h"
#include "keldorn-sql/types/value_order.h"

namespace keldorn::sql {
namespace {

// A collation written in the expression wins over one derived from its columns; with neither, the
// byte is 0, under which Text is not folded.
std::uint8_t key_collation(const Expr& expr, const ColumnMap& columns) {
  std::uint8_t c = explicit_collation(expr);
  if (c == kNoCollation) c = derived_collation(expr, columns);
  return c == kNoCollation ? 0 : c;
}

// A GROUP BY expression that reads one input column is read without the evaluator
// (an input slot only where no correlated-subquery source answers slots).
std::optional<std::size_t> direct_column(const Expr& expr, const GroupEvalScope& scope) {
  const ColumnMap& columns = *scope.columns;
  if (const auto* input = expr.get_if<Expr::InputRef>()) {
    if (scope.applier != nullptr) return std::nullopt;
    return input->index;
  }
  std::optional<SqlResult<std::size_t>> found;
  if (const auto* c = expr.get_if<Expr::Column>()) {
    found = columns.resolve_column(c->name);
  } else if (const auto* q = expr.get_if<Expr::QualifiedColumn>()) {
    found = columns.resolve_qualified_column(q->table, q->column);
  }
  // A failed name lookup also answers nullopt, which leaves the error to the evaluator when a row
  // is reached. Over no rows, such a key therefore raises no error here.
  if (!found || !*found) return std::nullopt;
  return **found;
}

// A key of the shape `column <arithmetic> literal` (column bound to an input slot, no
// correlated-subquery source): computed by the operator alone, as the evaluator would.
struct SlotWithLiteral {
  std::size_t slot = 0;
  BinaryOperator op = BinaryOperator::Add;
  // Points into the GROUP BY expression, which must outlive this struct.
  const Value* literal = nullptr;
};

std::optional<SlotWithLiteral> slot_with_literal(const Expr& expr, const GroupEvalScope& scope) {
  const auto* b = expr.get_if<Expr::BinaryOp>();
  if (b == nullptr || scope.applier != nullptr || !b->left || !b->right) return std::nullopt;
  // Other operators go to the evaluator; build_group_map calls the operator with kNoCollation,
  // which leaves no room for one that depends on a collation.
  switch (b->op) {
    case BinaryOperator::Add:
    case BinaryOperator::Sub:
    case BinaryOperator::Mul:
    case BinaryOperator::Div:
    case BinaryOperator::Mod:
      break;
    default:
      return std::nullopt;
  }
  // The operand order matters: with `a` bound to a slot, `a % 10` matches but `10 - a` does not.
  const auto* input = b->left->get_if<Expr::InputRef>();
  const auto* literal = b->right->get_if<Expr::Literal>();
  if (input == nullptr || literal == nullptr) return std::nullopt;
  return SlotWithLiteral{input->index, b->op, &literal->value};
}

}  // namespace

// `starts_` holds a leading 0 and then the end of each group, so groups of 3 and 2 rows give {0,
// 3, 5}. An empty group still counts: it gives {0, 0}, which is size 1.
void GroupedRows::add_group(std::span<const Row* const> rows) {
  if (starts_.empty()) starts_.push_back(0);
  refs_.insert(refs_.end(), rows.begin(), rows.end());
  starts_.push_back(refs_.size());
}

SqlResult<const Expr*> resolve_group_by_item(const Expr& item, std::span<const SelectItem> select,
                                             const ColumnMap& columns) {
  if (const auto* column = item.get_if<Expr::Column>()) {
    // An input column beats a select alias of the same name. Among aliases the first match in
    // select order wins, ignoring ASCII case, and a name that matches nothing is returned as it
    // stands, to fail when evaluated.
    if (columns.resolve_column(column->name)) return &item;
    for (const SelectItem& s : select) {
      if (s.kind == SelectItem::Kind::Expr && s.alias &&
          base::ascii_iequals(*s.alias, column->name)) {
        return &s.expr;
      }
    }
    return &item;
  }
  if (const auto* literal = item.get_if<Expr::Literal>();
      literal != nullptr && literal->value.tag() == ValueTag::Integer) {
    // Positions start at 1: with three select items, 2 means select[1], while 0 and 4 are out of
    // range. An integer literal is thus never a constant key.
    const std::int64_t c = literal->value.as_integer();
    if (c < 1 || static_cast<std::uint64_t>(c) > select.size()) {
      return std::unexpected(
          SqlError::invalid_value(fmt::format("GROUP BY position {} out of range", c)));
    }
    const SelectItem& s = select[static_cast<std::size_t>(c - 1)];
    if (s.kind != SelectItem::Kind::Expr) {
      return std::unexpected(SqlError::unsupported("GROUP BY position references SELECT *"));
    }
    return &s.expr;
  }
  return &item;
}

SqlResult<std::vector<const Expr*>> resolve_group_by_list(std::span<const Expr> items,
                                                          std::span<const SelectItem> select,
                                                          const ColumnMap& columns) {
  std::vector<const Expr*> resolved;
  resolved.reserve(items.size());
  for (const Expr& item : items) {
    auto expr = resolve_group_by_item(item, select, columns);
    if (!expr) return std::unexpected(std::move(expr.error()));
    resolved.push_back(*expr);
  }
  return resolved;
}

SqlResult<GroupedRows> build_group_map(std::span<const Row> rows,
                                       std::span<const Expr* const> group_by,
                                       const GroupEvalScope& scope) {
  CancellationPoll poll(scope.cancel);
  GroupedRows grouped;
  // This is why `SELECT COUNT(*)` over no rows still yields a row: one empty group is added. With
  // GROUP BY expressions, no rows means no groups.
  if (group_by.empty()) {
    std::vector<const Row*> all;
    all.reserve(rows.size());
    for (const Row& row : rows) {
      if (auto r = poll.step(); !r) return std::unexpected(r.error());
      all.push_back(&row);
    }
    if (auto r = poll.check(); !r) return std::unexpected(r.error());
    grouped.add_group(all);
    return grouped;
  }

  // The three vectors run parallel to `group_by`, so how each key is read is decided once rather
  // than on every row.
  const std::size_t width = group_by.size();
  std::vector<std::uint8_t> collations;
  std::vector<std::optional<std::size_t>> columns;
  std::vector<std::optional<SlotWithLiteral>> computed;
  for (const Expr* e : group_by) {
    collations.push_back(key_collation(*e, *scope.columns));
    columns.push_back(direct_column(*e, scope));
    computed.push_back(slot_with_literal(*e, scope));
  }

  // Each row's key is built in the table and placed there.
  RowKeyTable keys;
  // Maps each input row to the number of its key, numbered by first appearance.
  std::vector<std::uint32_t> row_group(rows.size());
  if (auto r = poll.check(); !r) return std::unexpected(r.error());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto r = poll.step(); !r) return std::unexpected(r.error());
    for (std::size_t k = 0; k < width; ++k) {
      const Row& row = rows[i];
      // A row too short for the slot falls through to the evaluator instead of being read out of
      // bounds.
      if (columns[k] && *columns[k] < row.size()) {
        const Value& v = row[*columns[k]];
        // A value that already is its own key under the collation skips the normalisation.
        keys.add_built_value(is_own_key(v, collations[k]) ? v : collated_key(v, collations[k]));
      } else {
        SqlResult<Value> evaluated =
            computed[k] && computed[k]->slot < row.size()
                ? eval_binary_op_collated(row[computed[k]->slot], computed[k]->op,
                                          *computed[k]->literal, kNoCollation, scope.cancel)
                : eval_in_scope(*group_by[k], row, scope);
        if (!evaluated) return std::unexpected(std::move(evaluated.error()));
        keys.add_built_value(is_own_key(*evaluated, collations[k])
                                 ? std::move(*evaluated)
                                 : collated_key(*evaluated, collations[k]));
      }
    }
    // Closes the key built from the `width` values above. A key seen before answers its earlier
    // index, which is what puts equal rows in one group.
    row_group[i] = static_cast<std::uint32_t>(keys.place_built().index);
  }

  const std::size_t groups = keys.size();
  // `order` lists key numbers in ascending key order and `rank` is its inverse. Keys first seen as
  // 30, 10, 20 give order {1, 2, 0} and rank {2, 0, 1}.
  std::vector<std::uint32_t> order(groups);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return TotalRowLess{}(keys.key(a), keys.key(b));
  });
  std::vector<std::size_t> rank(groups);
  for (std::size_t r = 0; r < groups; ++r) rank[order[r]] = r;

  // Counting placement keeps each group's rows in input order.
  grouped.starts_.assign(groups + 1, 0);
  // Each count lands one slot to the right, so the running sum turns starts_[r] into the first
  // position of rank r. For row keys 30, 10, 30, 20 the counts are {0, 1, 1, 2} and the sums {0,
  // 1, 2, 4}.
  for (std::uint32_t g : row_group) ++grouped.starts_[rank[g] + 1];
  for (std::size_t r = 0; r < groups; ++r) grouped.starts_[r + 1] += grouped.starts_[r];
  grouped.refs_.resize(rows.size());
  // A copy of the start offsets serves as write cursors, because advancing `starts_` itself would
  // destroy the group boundaries.
  std::vector<std::size_t> fill(grouped.starts_.begin(), grouped.starts_.end() - 1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // In the same example the rows are placed as 1, 3, 0, 2. Input order within a group matters
    // beyond neatness: eval_over_group takes the first row as the representative.
    grouped.refs_[fill[rank[row_group[i]]]++] = &rows[i];
  }
  // With no rows `starts_` is {0}; clearing it restores the state of a new GroupedRows.
  if (groups == 0) grouped.starts_.clear();
  if (auto r = poll.check(); !r) return std::unexpected(r.error());
  return grouped;
}

SqlResult<Value> eval_over_group(const Expr& expr, GroupRowRefs rows, const GroupEvalScope& scope) {
  if (buffer::is_cancelled(scope.cancel)) return std::unexpected(interrupted_error());
  // Must stay alive to the end of the function, since `representative` may view it. It gets its
  // full width just for an empty group, so that column slots still have a value to read.
  const Row null_row(rows.empty() ? scope.row_width : 0);
  std::span<const Value> representative =
      rows.empty() ? std::span<const Value>(null_row) : std::span<const Value>(*rows.front());
  // Without an aggregate the expression is evaluated directly, which avoids copying it for each
  // group.
  if (!contains_aggregate(expr, false)) return eval_in_scope(expr, representative, scope);
  auto rewritten = eval_group_expr(expr, rows, scope);
  if (!rewritten) return std::unexpected(std::move(rewritten.error()));
  return eval_in_scope(*rewritten, representative, scope);
}

}  // namespace keldorn::sql
