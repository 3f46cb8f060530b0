// The groups of a grouped SELECT over materialised rows. GROUP BY items resolve to
// expressions (an input column, else a select alias; an integer is a select-list
// position); each row's key is the values of those expressions normalised under their
// collations; groups come out in ascending key order, the NULL group first.
//
// Keys are ordered by compare_values_total, a genuine total order: Integer against
// Real compares exactly (so 1 and 1.0 are one key) and every NaN sorts after every
// number, all NaNs being one key. Groups borrow the input rows, which must outlive them.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "keldorn-sql/executor/helpers/group_eval_scope.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// The groups in ascending key order, each its rows in input order.
class GroupedRows {
 public:
  std::size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  bool empty() const { return size() == 0; }
  GroupRowRefs group(std::size_t i) const {
    return GroupRowRefs(refs_).subspan(starts_[i], starts_[i + 1] - starts_[i]);
  }

  // Groups are appended whole, in order.
  void add_group(std::span<const Row* const> rows);

 private:
  std::vector<const Row*> refs_;
  std::vector<std::size_t> starts_;

  friend SqlResult<GroupedRows> build_group_map(std::span<const Row>, std::span<const Expr* const>,
                                                const GroupEvalScope&);
};

// The expression one GROUP BY item groups by (the item itself or a select item's).
SqlResult<const Expr*> resolve_group_by_item(const Expr& item, std::span<const SelectItem> select,
                                             const ColumnMap& columns);
SqlResult<std::vector<const Expr*>> resolve_group_by_list(std::span<const Expr> items,
                                                          std::span<const SelectItem> select,
                                                          const ColumnMap& columns);

// No expressions: one group of every row, also when there are none.
SqlResult<GroupedRows> build_group_map(std::span<const Row> rows,
                                       std::span<const Expr* const> group_by,
                                       const GroupEvalScope& scope);

// Aggregates over the whole group, everything else on its first row (a row of NULLs
// for an empty group).
SqlResult<Value> eval_over_group(const Expr& expr, GroupRowRefs rows, const GroupEvalScope& scope);

}  // namespace keldorn::sql
