// The statement's provider of subquery slots: when the evaluator reaches a slot's
// input index it binds the slot's subquery to the current row, runs it (once per
// distinct vector of captured values, through the slot's cache), and evaluates the
// materialised form against the row. A volatile slot of a statement that numbers its
// rows is computed at most once per row identity.
#pragma once

#include <cstddef>
#include <optional>

#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/executor/correlated/subquery_runner.h"
#include "keldorn-sql/executor/correlated/subquery_slots.h"

namespace keldorn::sql {

class CorrelatedApplier final : public SlotSource {
 public:
  // `row_identity` is the position of the row-number column, when the rows carry one.
  CorrelatedApplier(SubquerySlots& slots, InnerSubqueryRunner runner,
                    std::optional<std::size_t> row_identity = std::nullopt);

  std::optional<SqlResult<Value>> slot_value(std::size_t index,
                                             const EvalCall& call) const override;

 private:
  SqlResult<Value> evaluate(SubquerySlot& slot, const EvalCall& call) const;
  SqlResult<std::shared_ptr<const Expr>> materialise(const SubquerySlot& slot,
                                                     std::span<const Value> row) const;

  SubquerySlots& slots_;
  InnerSubqueryRunner runner_;
  std::optional<std::size_t> row_identity_;
};

}  // namespace keldorn::sql
