/*
 * Answers a subquery slot for the current outer row, running the subquery as the last resort.
 * slot_value maps an input index to a slot, and evaluate then tries in order the value memoised
 * for the row's identity, a keyed read, a keyed lookup and the cached materialised expression;
 * materialise runs the subquery when none of them serves. Prepared readers, lookups, caches and
 * memoised values live in the slot, which these const methods change through a reference, so they
 * carry over from row to row.
 */
#include "keldorn-sql/executor/correlated/correlated_applier.h"

#include <fmt/format.h>

#include <utility>

#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/correlated/apply_subqueries.h"
#include "keldorn-sql/executor/correlated/keyed_scalar_read.h"
#include "keldorn-sql/executor/correlated/keyed_slot_lookup.h"
#include "keldorn-sql/executor/correlated/outer_refs.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

// Copies the captured positions of the row, in capture order, into the vector that keys the slot's
// cache. A position past the row's end becomes a plan error instead of an out-of-range read.
SqlResult<std::vector<Value>> captured_values(std::span<const std::size_t> captures,
                                              std::span<const Value> row) {
  std::vector<Value> key;
  key.reserve(captures.size());
  for (std::size_t c : captures) {
    if (c >= row.size()) {
      return std::unexpected(
          SqlError::plan(fmt::format("captured input slot {} is outside the row", c)));
    }
    key.push_back(row[c]);
  }
  return key;
}

}  // namespace

CorrelatedApplier::CorrelatedApplier(SubquerySlots& slots, InnerSubqueryRunner runner,
                                     std::optional<std::size_t> row_identity)
    : slots_(slots), runner_(std::move(runner)), row_identity_(row_identity) {}

std::optional<SqlResult<Value>> CorrelatedApplier::slot_value(std::size_t index,
                                                              const EvalCall& call) const {
  // Testing the lower bound first keeps the unsigned subtraction from wrapping. With base 5 and
  // two slots, indexes 5 and 6 are answered, while 4 and 7 return nullopt.
  if (index < slots_.base || index - slots_.base >= slots_.slots.size()) return std::nullopt;
  if (buffer::is_cancelled(slots_.cancel))
    return SqlResult<Value>(std::unexpected(interrupted_error()));
  return evaluate(slots_.slots[index - slots_.base], call);
}

SqlResult<Value> CorrelatedApplier::evaluate(SubquerySlot& slot, const EvalCall& call) const {
  std::span<const Value> row = call.context.row;
  std::optional<std::size_t> memo;
  if (row_identity_ && slot.per_row) {
    if (*row_identity_ >= row.size()) {
      return std::unexpected(SqlError::plan("missing subquery row identity"));
    }
    const Value& id = row[*row_identity_];
    // A null identity takes the last entry of row_values, so entry 3 of 4. An integer identity is
    // itself the index and must lie below the size.
    if (id.is_null()) {
      if (slot.row_values.empty()) {
        return std::unexpected(SqlError::plan("missing empty-group subquery slot"));
      }
      memo = slot.row_values.size() - 1;
    } else if (id.tag() == ValueTag::Integer && id.as_integer() >= 0) {
      memo = static_cast<std::size_t>(id.as_integer());
      if (*memo >= slot.row_values.size()) {
        return std::unexpected(SqlError::plan("subquery row identity outside its statement"));
      }
    } else {
      return std::unexpected(SqlError::plan("missing subquery row identity"));
    }
    if (slot.row_values[*memo]) return *slot.row_values[*memo];
  }
  if (slots_.reader != nullptr && !slot.is_array_capture) {
    // The flag is kept apart from the result, so a prepare that yields no reader is remembered too
    // and not repeated for the next row.
    if (!slot.keyed_read_prepared) {
      slot.keyed_read =
          KeyedScalarRead::prepare(*slots_.catalog, slots_.ctes, slots_.scope, slot.expr);
      slot.keyed_read_prepared = true;
    }
    if (slot.keyed_read) {
      auto read = slot.keyed_read->value(*slots_.reader, call.context);
      if (!read) return std::unexpected(std::move(read.error()));
      if (*read) {
        // The memo copy has to come before the next line moves the value out.
        if (memo) slot.row_values[*memo] = **read;
        return std::move(**read);
      }
    }
    // A memo exists only for per_row slots, so a value found by this lookup has none to fill.
    if (slots_.keyed_outer != nullptr && !slot.per_row) {
      if (!slot.keyed_lookup_prepared) {
        const CteScope no_ctes;
        const LookupContext ctx{slots_.reader, slots_.catalog, slots_.cancel};
        auto built = KeyedSlotLookup::build(ctx, slots_.ctes ? *slots_.ctes : no_ctes,
                                            *slots_.keyed_outer, slot.expr);
        if (!built) return std::unexpected(std::move(built.error()));
        slot.keyed_lookup = std::move(*built);
        slot.keyed_lookup_prepared = true;
      }
      if (slot.keyed_lookup) {
        auto found = slot.keyed_lookup->value(call);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found) return std::move(**found);
      }
    }
  }
  auto key = captured_values(slot.captures, row);
  if (!key) return std::unexpected(std::move(key.error()));
  std::shared_ptr<const Expr> materialised;
  if (slot.cache_enabled) {
    if (auto hit = slot.cache.find(*key); hit != slot.cache.end()) materialised = hit->second;
  }
  if (!materialised) {
    auto made = materialise(slot, row);
    if (!made) return std::unexpected(std::move(made.error()));
    materialised = std::move(*made);
    if (slot.cache_enabled) slot.cache.insert_or_assign(std::move(*key), materialised);
  }
  // The cache holds an expression, not a value, so even a hit is evaluated against this row.
  // Passing this lets slot references inside the expression resolve through the same applier.
  auto value = eval_expr(*materialised, EvalCall{call.context, this});
  if (!value) return value;
  if (memo) slot.row_values[*memo] = *value;
  return value;
}

SqlResult<std::shared_ptr<const Expr>> CorrelatedApplier::materialise(
    const SubquerySlot& slot, std::span<const Value> row) const {
  // Binding works on a copy, because slot.expr must stay unbound for the next row.
  Expr bound = slot.expr;
  BindEnvironment env{slots_.catalog, slots_.ctes, &slots_.scope, slots_.cancel};
  auto refs = outer_refs_of_expr(env, bound, row);
  if (!refs) return std::unexpected(std::move(refs.error()));
  // An array capture needs the rows as an array, so its query is run directly; apply_subqueries
  // would turn the scalar subquery into a literal.
  if (slot.is_array_capture) {
    const auto* scalar = bound.get_if<Expr::ScalarSubquery>();
    if (scalar == nullptr) return std::unexpected(SqlError::plan("array capture has no query"));
    auto rows = runner_(*scalar->subquery);
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto array = array_from_rows(*rows);
    if (!array) return std::unexpected(std::move(array.error()));
    return std::make_shared<const Expr>(std::move(*array));
  }
  SubqueryRunner runner = standard_runner(runner_);
  auto applied = apply_subqueries(bound, runner);
  if (!applied) return std::unexpected(std::move(applied.error()));
  return std::make_shared<const Expr>(std::move(*applied));
}

}  // namespace keldorn::sql
