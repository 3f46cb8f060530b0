/*
 * Walks an expression bottom-up and moves its subqueries out into a shared SubquerySlots list,
 * leaving numbered references behind. Preparer does the recursion: children settles a node's
 * operands, then prepare_node decides whether the node itself becomes a slot through make_slot or
 * only its SELECT does, through make_array_capture_slot. Both record which outer columns the
 * subquery reads, whether caching is enabled and whether the slot is marked per row. A slot's
 * number is its place in the list, so slots are only appended, and a reference has to be built
 * before its slot is pushed.
 */
#include "keldorn-sql/executor/correlated/prepare_subqueries.h"

#include <utility>

#include "keldorn-sql/executor/correlated/outer_refs.h"
#include "keldorn-sql/executor/correlated/subquery_analysis.h"
#include "keldorn-sql/executor/helpers/infer_output_collations.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {
namespace {

// The result points into slots, including its scope member, so it must not outlive them.
BindEnvironment environment(const SubquerySlots& slots) {
  return BindEnvironment{slots.catalog, slots.ctes, &slots.scope, slots.cancel};
}

// The binder takes a mutable expression, so it runs on a copy and node stays as it was. Columns in
// the left operand of an IN lie outside the subquery and are not counted: a IN (SELECT b FROM t)
// has no captures if the SELECT itself reads nothing from the outer row.
SqlResult<std::vector<std::size_t>> captures_of(const SubquerySlots& slots, const Expr& node) {
  Expr copy = node;
  return outer_refs_of_expr(environment(slots), copy);
}

// Refers to the slot about to be appended, so it has to run before the push_back. With base 3 and
// two slots already present it gives input position 5, and the new slot then lands at index 2.
Expr slot_ref(const SubquerySlots& slots, std::optional<Collation> collation) {
  return Expr(Expr::InputRef{slots.base + slots.slots.size(), collation});
}

SqlResult<void> make_slot(SubquerySlots& slots, Expr& node) {
  // Captures are taken while node is still whole; an error here leaves both node and the slots
  // unchanged.
  auto captures = captures_of(slots, node);
  if (!captures) return std::unexpected(std::move(captures.error()));
  const bool captured = !captures->empty();
  const bool volatile_node = contains_volatile_call(node);
  // The left operand is checked apart from the whole node because a volatile call there makes the
  // slot per_row even when the subquery captures nothing.
  bool left_volatile = false;
  if (const auto* in = node.get_if<Expr::InSubquery>()) {
    left_volatile = in->expr && contains_volatile_call(*in->expr);
  } else if (const auto* q = node.get_if<Expr::Quantified>()) {
    left_volatile = q->left && contains_volatile_call(*q->left);
  }
  SubquerySlot slot;
  slot.captures = std::move(*captures);
  // Without captures the cache stays on even for a volatile node; with captures it stays on only
  // if nothing in the node is volatile. A volatile scalar subquery with no captures gets
  // cache_enabled true and per_row false; with one capture it gets false and true.
  slot.cache_enabled = captured ? !volatile_node : true;
  slot.per_row = left_volatile || (captured && volatile_node);
  Expr ref = slot_ref(slots, std::nullopt);
  slot.expr = std::move(node);
  node = std::move(ref);
  slots.slots.push_back(std::move(slot));
  return {};
}

class Preparer {
 public:
  explicit Preparer(SubquerySlots& slots) : slots_(slots) {}

  // The recursion comes back through here for each operand, so a deeply nested expression gets
  // stack headroom at every level.
  SqlResult<void> prepare(Expr& e) {
    return platform::with_stack_headroom([&] { return prepare_node(e); });
  }

 private:
  SqlResult<void> each(std::vector<Expr>& list) {
    for (Expr& e : list) {
      if (auto r = prepare(e); !r) return r;
    }
    return {};
  }
  SqlResult<void> optional(Box<Expr>& e) { return e ? prepare(*e) : SqlResult<void>(); }

  // The visiting order decides the slot numbers, and the first error stops the walk. SELECT bodies
  // are not entered: a subquery nested in one stays part of the slot that takes the body.
  SqlResult<void> children(Expr& e) {
    using Kind = Expr::Kind;
    switch (e.kind()) {
      case Kind::BinaryOp: {
        auto& b = *e.get_if<Expr::BinaryOp>();
        if (auto r = optional(b.left); !r) return r;
        return optional(b.right);
      }
      case Kind::IsDistinctFrom: {
        auto& d = *e.get_if<Expr::IsDistinctFrom>();
        if (auto r = optional(d.left); !r) return r;
        return optional(d.right);
      }
      case Kind::UnaryOp:
        return optional(e.get_if<Expr::UnaryOp>()->expr);
      case Kind::IsNull:
        return optional(e.get_if<Expr::IsNull>()->expr);
      case Kind::IsNotNull:
        return optional(e.get_if<Expr::IsNotNull>()->expr);
      case Kind::Cast:
        return optional(e.get_if<Expr::Cast>()->expr);
      case Kind::Collate:
        return optional(e.get_if<Expr::Collate>()->expr);
      case Kind::InSubquery:
        return optional(e.get_if<Expr::InSubquery>()->expr);
      case Kind::InSet:
        return optional(e.get_if<Expr::InSet>()->expr);
      case Kind::Function: {
        auto& f = *e.get_if<Expr::Function>();
        if (auto r = each(f.args); !r) return r;
        return optional(f.filter);
      }
      case Kind::InList: {
        auto& in = *e.get_if<Expr::InList>();
        if (auto r = optional(in.expr); !r) return r;
        return each(in.list);
      }
      case Kind::Between: {
        auto& b = *e.get_if<Expr::Between>();
        if (auto r = optional(b.expr); !r) return r;
        if (auto r = optional(b.low); !r) return r;
        return optional(b.high);
      }
      case Kind::Like: {
        auto& l = *e.get_if<Expr::Like>();
        if (auto r = optional(l.expr); !r) return r;
        if (auto r = optional(l.pattern); !r) return r;
        return optional(l.escape);
      }
      case Kind::Case: {
        auto& c = *e.get_if<Expr::Case>();
        if (auto r = optional(c.operand); !r) return r;
        for (auto& [when, then] : c.conditions) {
          if (auto r = prepare(when); !r) return r;
          if (auto r = prepare(then); !r) return r;
        }
        return optional(c.else_result);
      }
      case Kind::Coalesce:
        return each(e.get_if<Expr::Coalesce>()->args);
      case Kind::ArrayLiteral:
        return each(e.get_if<Expr::ArrayLiteral>()->elements);
      case Kind::WindowFunction: {
        auto& w = *e.get_if<Expr::WindowFunction>();
        if (auto r = each(w.args); !r) return r;
        if (!w.spec) return {};
        if (auto r = each(w.spec->partition_by); !r) return r;
        for (OrderByItem& item : w.spec->order_by) {
          if (auto r = prepare(item.expr); !r) return r;
        }
        if (w.spec->frame) {
          if (auto r = optional(w.spec->frame->start.offset); !r) return r;
          return optional(w.spec->frame->end.offset);
        }
        return {};
      }
      case Kind::Quantified: {
        auto& q = *e.get_if<Expr::Quantified>();
        if (auto r = optional(q.left); !r) return r;
        if (!q.right.is_subquery()) return optional(std::get<Box<Expr>>(q.right.node));
        return {};
      }
      default:
        return {};
    }
  }

  SqlResult<void> prepare_node(Expr& e) {
    // Operands go first, so a subquery inside a left operand gets the lower slot number, and a
    // node moved afterwards already refers to it by InputRef.
    if (auto r = children(e); !r) return r;
    if (auto* in = e.get_if<Expr::InSubquery>();
        in && in->expr && contains_aggregate(*in->expr, false)) {
      auto ref = make_array_capture_slot(slots_, *in->subquery);
      if (!ref) return std::unexpected(std::move(ref.error()));
      // The replacement is built completely before it is assigned, because in points into e and is
      // no longer valid after the assignment.
      Expr::Quantified q;
      q.left = std::move(in->expr);
      q.quantifier = in->negated ? Quantifier::All : Quantifier::Any;
      q.op = in->negated ? BinaryOperator::NotEq : BinaryOperator::Eq;
      q.right.node = Box<Expr>(std::move(*ref));
      e = Expr(std::move(q));
      return {};
    }
    if (auto* q = e.get_if<Expr::Quantified>(); q && q->right.is_subquery()) {
      if (q->left && contains_aggregate(*q->left, false)) {
        auto ref = make_array_capture_slot(slots_, *std::get<Box<SelectStmt>>(q->right.node));
        if (!ref) return std::unexpected(std::move(ref.error()));
        q->right.node = Box<Expr>(std::move(*ref));
        return {};
      }
      return make_slot(slots_, e);
    }
    switch (e.kind()) {
      case Expr::Kind::Exists:
      case Expr::Kind::ScalarSubquery:
      case Expr::Kind::InSubquery:
        return make_slot(slots_, e);
      default:
        return {};
    }
  }

  SubquerySlots& slots_;
};

}  // namespace

// After an error, slots already added and nodes already replaced remain, so neither argument is
// back in its earlier state.
SqlResult<void> prepare_subquery_exprs(SubquerySlots& slots, Expr& expr) {
  Preparer preparer(slots);
  return preparer.prepare(expr);
}

// Works on copies of select, so the caller's statement is not changed. slots.catalog must be set,
// and slots.base must cover the outer row's width, since the row of NULLs is made that long.
SqlResult<Expr> make_array_capture_slot(SubquerySlots& slots, const SelectStmt& select) {
  Expr scalar(Expr::ScalarSubquery{Box<SelectStmt>(select)});
  auto captures = captures_of(slots, scalar);
  if (!captures) return std::unexpected(std::move(captures.error()));
  // The column's collation is inferred with every outer reference bound to NULL.
  Expr bound = scalar;
  std::vector<Value> nulls(slots.base);
  auto bound_refs = outer_refs_of_expr(environment(slots), bound, std::span<const Value>(nulls));
  std::uint8_t collation = 0;
  // A failed binding is not reported: the collation stays 0, as it also does when inference gives
  // other than one column or finds no collation.
  if (bound_refs) {
    SelectBody body{Box<SelectStmt>(*bound.get_if<Expr::ScalarSubquery>()->subquery)};
    static const CteScope kNoCtes;
    auto collations =
        infer_output_collations(*slots.catalog, body, slots.ctes ? *slots.ctes : kNoCtes, 1);
    if (collations.size() == 1 && collations[0] != kNoCollationByte) collation = collations[0];
  }
  const bool captured = !captures->empty();
  const bool is_volatile = contains_volatile_call(select);
  SubquerySlot slot;
  slot.captures = std::move(*captures);
  slot.is_array_capture = true;
  slot.cache_enabled = captured ? !is_volatile : true;
  slot.per_row = captured && is_volatile;
  // The slot keeps the unbound copy, whose outer references still stand; the copy bound to NULL
  // served only the inference.
  slot.expr = std::move(scalar);
  Expr ref = slot_ref(slots, static_cast<Collation>(collation));
  slots.slots.push_back(std::move(slot));
  return ref;
}

}  // namespace keldorn::sql
