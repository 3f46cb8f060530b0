/*
 * Evaluates an expression tree by recursion, turning a node and its evaluation call into a value
 * or the first error met. Control enters at eval_expr, which installs the zone's statement context
 * if this site is not yet the current one, then passes through eval_inner, which strips COLLATE
 * wrappers, to the switch in eval_node. Operands go back through eval_expr with the same call, so
 * they find the context already current. Column values are borrowed from the site's row and its
 * pseudo-rows, while parameters, trigger rows and the clock can also come from ambient statement
 * state. Collation is worked out from the operand expressions, not from the values, which is why
 * comparisons keep both at hand.
 */
#include "keldorn-sql/eval/eval_expr.h"

#include <fmt/format.h>

#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/datetime/civil_calendar.h"
#include "keldorn-sql/eval/binary_operators.h"
#include "keldorn-sql/eval/case_expr.h"
#include "keldorn-sql/eval/cast_expr.h"
#include "keldorn-sql/eval/collated_comparison.h"
#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/eval/eval_function.h"
#include "keldorn-sql/eval/eval_headroom.h"
#include "keldorn-sql/eval/eval_steps.h"
#include "keldorn-sql/eval/like_match.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/eval/trigger_row_frame.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/value_type_name.h"

namespace keldorn::sql {

namespace {

using Kind = Expr::Kind;

// Years -9999..9999 of the statement clock, in microseconds.
constexpr std::int64_t kMinStatementClock = -377705023201000000;
// This bound lies 26 hours before the end of year 9999 in UTC (second 253402300800), so adding a
// smaller zone offset still gives a local day within that year. Both bounds are themselves
// accepted.
constexpr std::int64_t kMaxStatementClock = 253402207200000000;

// Declared ahead because eval_node and eval_inner call each other.
SqlResult<Value> eval_inner(const Expr& expr, const EvalCall& call);

bool both_text_operands(const Value& a, const Value& b) {
  return a.tag() == ValueTag::Text && b.tag() == ValueTag::Text;
}

// The collation of a comparison matters only between two texts; the operand trees are
// walked only then, so long chains of other operators cost nothing here.
std::uint8_t collation_for(const Value& a, const Value& b, const Expr& left, const Expr& right,
                           const EvalCall& call) {
  if (!both_text_operands(a, b)) return kNoCollation;
  return comparison_collation(left, right, *call.context.columns);
}

// Turns a position beyond the row into a plan error instead of an out-of-bounds read. A layout
// wider than the row it describes is caught here.
SqlResult<Value> value_at(std::span<const Value> row, std::size_t position) {
  if (position >= row.size()) return std::unexpected(row_position_error(position, row.size()));
  return row[position];
}

using base::ascii_iequals;
using base::ascii_lower;

// The name is resolved before the row is looked at, so an unknown column is an error even when the
// row is absent. An absent row reads as NULL in every known column, whereas a present but too
// short row fails in value_at.
SqlResult<Value> pseudo_row_value(const ColumnMap& columns,
                                  std::optional<std::span<const Value>> row,
                                  std::string_view name) {
  auto position = columns.resolve_column(ascii_lower(name));
  if (!position) return std::unexpected(std::move(position.error()));
  if (!row) return Value::null();
  return value_at(*row, *position);
}

// Tries the pseudo-rows first and ordinary tables last. Each pseudo-name counts only while its
// layout is there: without excluded_columns, a table really named excluded resolves like any
// other, and new and old do the same when neither the site nor a trigger frame supplies columns.
SqlResult<Value> eval_qualified(const Expr::QualifiedColumn& q, const EvalCall& call) {
  const EvalContext& ctx = call.context;
  if (ctx.excluded_columns != nullptr && ascii_iequals(q.table, "excluded")) {
    auto position = ctx.excluded_columns->resolve_column(ascii_lower(q.column));
    if (!position) return std::unexpected(std::move(position.error()));
    // A source, when given, takes precedence and excluded_row is not read.
    if (ctx.excluded_source != nullptr) return ctx.excluded_source->excluded_value(*position);
    return value_at(ctx.excluded_row, *position);
  }
  const bool is_new = ascii_iequals(q.table, "new");
  const bool is_old = !is_new && ascii_iequals(q.table, "old");
  if (is_new || is_old) {
    // The site's own trigger layout wins over the ambient frame. One layout serves both rows here,
    // while the frame keeps separate ones for NEW and OLD.
    if (ctx.trigger_columns != nullptr) {
      return pseudo_row_value(*ctx.trigger_columns, is_new ? ctx.new_row : ctx.old_row, q.column);
    }
    if (const TriggerRowFrame* frame = trigger_row_frame()) {
      return is_new ? pseudo_row_value(frame->new_columns(), frame->new_row(), q.column)
                    : pseudo_row_value(frame->old_columns(), frame->old_row(), q.column);
    }
  }
  auto position = ctx.columns->resolve_qualified_column(q.table, q.column);
  if (!position) return std::unexpected(std::move(position.error()));
  return value_at(ctx.row, *position);
}

// The slot source is asked first, and only its nullopt falls back to the execution row; an error
// it returns is final. Cancellation is polled before each request to the source, but not for a
// plain row read.
SqlResult<Value> eval_input_ref(const Expr::InputRef& input, const EvalCall& call) {
  if (call.slot_source != nullptr) {
    if (buffer::is_cancelled(call.context.cancel)) return std::unexpected(interrupted_error());
    if (auto supplied = call.slot_source->slot_value(input.index, call))
      return std::move(*supplied);
  }
  if (input.index >= call.context.row.size()) {
    return std::unexpected(SqlError::plan(
        fmt::format("internal input slot {} is outside the execution row", input.index)));
  }
  return call.context.row[input.index];
}

// Folds the element comparisons under three-valued logic. The operator is checked before either
// side is evaluated, so an unsupported one hides any operand error.
SqlResult<Value> eval_quantified(const Expr::Quantified& q, const EvalCall& call) {
  if (!is_comparison_operator(q.op)) {
    return std::unexpected(
        SqlError::unsupported(fmt::format("ANY/ALL comparison op {}", binary_operator_name(q.op))));
  }
  auto left = eval_expr(*q.left, call);
  if (!left) return left;
  if (q.right.is_subquery()) {
    return std::unexpected(
        SqlError::unsupported("ANY/ALL subquery not materialized (internal error)"));
  }
  const Expr& right_expr = *std::get<Box<Expr>>(q.right.node);
  auto right = eval_expr(right_expr, call);
  if (!right) return right;
  // A NULL array decides the result before the left value is considered, so NULL = ALL(NULL array)
  // is NULL and not the empty-array answer.
  if (right->is_null()) return Value::null();
  if (right->tag() != ValueTag::Array) {
    return std::unexpected(SqlError::type_mismatch("ARRAY", value_type_name(*right)));
  }
  const auto elements = right->as_array();
  const bool all = q.quantifier == Quantifier::All;
  // Over an empty array nothing is compared, so even a NULL left side gives true for ALL and false
  // for ANY.
  if (left->is_null()) return elements.empty() ? Value::boolean(all) : Value::null();
  // The loop only collects flags and does not stop once the answer is known, so a comparison error
  // in a later element still surfaces.
  bool saw_null = false, some_true = false, some_false = false;
  for (const Value& element : elements) {
    if (element.is_null()) {
      saw_null = true;
      continue;
    }
    const std::uint8_t collation = collation_for(*left, element, *q.left, right_expr, call);
    auto r = eval_binary_op_collated(*left, q.op, element, collation, call.context.cancel);
    if (!r) return r;
    if (r->is_null()) {
      saw_null = true;
    } else if (r->tag() == ValueTag::Boolean) {
      (r->as_boolean() ? some_true : some_false) = true;
    } else {
      return std::unexpected(SqlError::type_mismatch("BOOLEAN", value_type_name(*r)));
    }
  }
  // A definite answer beats NULL. For 5 against [5, NULL], = ANY has some_true set and gives true,
  // while = ALL has no false but saw_null, so it gives NULL. Against [6, NULL], = ALL gives false.
  if (all)
    return some_false ? Value::boolean(false) : saw_null ? Value::null() : Value::boolean(true);
  return some_true ? Value::boolean(true) : saw_null ? Value::null() : Value::boolean(false);
}

// Evaluates one node. Arms that evaluate operands do so in written order and return at the first
// error, so the order decides which error is reported.
SqlResult<Value> eval_node(const Expr& expr, const EvalCall& call) {
  const EvalContext& ctx = call.context;
  switch (expr.kind()) {
    case Kind::Literal:
      return expr.get_if<Expr::Literal>()->value;
    case Kind::BoundColumn:
      return expr.get_if<Expr::BoundColumn>()->value;
    case Kind::InputRef:
      return eval_input_ref(*expr.get_if<Expr::InputRef>(), call);
    case Kind::Column: {
      auto position = ctx.columns->resolve_column(expr.get_if<Expr::Column>()->name);
      if (!position) return std::unexpected(std::move(position.error()));
      return value_at(ctx.row, *position);
    }
    case Kind::QualifiedColumn:
      return eval_qualified(*expr.get_if<Expr::QualifiedColumn>(), call);
    case Kind::BinaryOp: {
      const auto& b = *expr.get_if<Expr::BinaryOp>();
      auto left = eval_expr(*b.left, call);
      if (!left) return left;
      // The right operand is evaluated even when the left one would settle the result, so its
      // error is reported for every operator.
      auto right = eval_expr(*b.right, call);
      if (!right) return right;
      const std::uint8_t collation = is_comparison_operator(b.op)
                                         ? collation_for(*left, *right, *b.left, *b.right, call)
                                         : kNoCollation;
      return eval_binary_op_collated(*left, b.op, *right, collation, ctx.cancel);
    }
    case Kind::UnaryOp: {
      const auto& u = *expr.get_if<Expr::UnaryOp>();
      auto operand = eval_expr(*u.expr, call);
      if (!operand) return operand;
      return eval_unary_op(u.op, *operand);
    }
    case Kind::IsNull: {
      auto operand = eval_expr(*expr.get_if<Expr::IsNull>()->expr, call);
      if (!operand) return operand;
      return Value::boolean(operand->is_null());
    }
    case Kind::IsNotNull: {
      auto operand = eval_expr(*expr.get_if<Expr::IsNotNull>()->expr, call);
      if (!operand) return operand;
      return Value::boolean(!operand->is_null());
    }
    case Kind::Function: {
      const auto& f = *expr.get_if<Expr::Function>();
      // The memo belongs to the call node, not to this evaluation, so the same node hands over the
      // same memo for each row.
      return eval_function(f.name, f.args, call, &f.memo);
    }
    case Kind::CountStar:
      return std::unexpected(SqlError::unsupported("COUNT(*) in non-aggregate context"));
    // Subqueries must have been replaced by values or slots before evaluation; one that is still
    // in the tree is an internal error.
    case Kind::InSubquery:
    case Kind::Exists:
    case Kind::ScalarSubquery:
      return std::unexpected(SqlError::unsupported("subquery not materialized (internal error)"));
    case Kind::InList: {
      const auto& in = *expr.get_if<Expr::InList>();
      auto needle = eval_expr(*in.expr, call);
      if (!needle) return needle;
      // The needle is evaluated once here, while the list goes on as expressions together with the
      // call.
      return eval_in_list(*in.expr, *needle, in.list, call, in.negated);
    }
    case Kind::InSet: {
      const auto& in = *expr.get_if<Expr::InSet>();
      auto needle = eval_expr(*in.expr, call);
      if (!needle) return needle;
      std::uint8_t collation = kNoCollation;
      if (needle->tag() == ValueTag::Text) {
        // The needle's own collation comes first and the one stored with the set is the fallback.
        // A result that is not a text collation is dropped, and a needle that is not text uses
        // none.
        collation = expr_collation(*in.expr, *ctx.columns);
        if (collation == kNoCollation) collation = static_cast<std::uint8_t>(in.collation);
        if (!is_text_collation(collation)) collation = kNoCollation;
      }
      // Stands in for a missing member set. It is static so that the reference passed on is bound
      // to an object that outlives the call.
      static const InSetValues kNoMembers;
      return eval_in_set(*needle, in.values ? *in.values : kNoMembers, in.families, in.has_null,
                         in.negated, collation);
    }
    case Kind::Between: {
      const auto& b = *expr.get_if<Expr::Between>();
      auto v = eval_expr(*b.expr, call);
      if (!v) return v;
      auto low = eval_expr(*b.low, call);
      if (!low) return low;
      auto high = eval_expr(*b.high, call);
      if (!high) return high;
      // Each bound gets its own collation, because the low and high expressions can lead to
      // different ones against the same value.
      return eval_between(*v, *low, *high, b.negated,
                          collation_for(*v, *low, *b.expr, *b.low, call),
                          collation_for(*v, *high, *b.expr, *b.high, call));
    }
    case Kind::IsDistinctFrom: {
      const auto& d = *expr.get_if<Expr::IsDistinctFrom>();
      auto left = eval_expr(*d.left, call);
      if (!left) return left;
      auto right = eval_expr(*d.right, call);
      if (!right) return right;
      // The result is never NULL: two NULLs count as equal, and one NULL counts as different
      // without any comparison.
      bool not_distinct = false;
      if (left->is_null() || right->is_null()) {
        not_distinct = left->is_null() && right->is_null();
      } else {
        auto equal = eval_collated_equality(*left, *right,
                                            collation_for(*left, *right, *d.left, *d.right, call));
        if (!equal) return std::unexpected(std::move(equal.error()));
        not_distinct = *equal;
      }
      // Equality flips the answer according to the negated form. For 1 IS DISTINCT FROM NULL,
      // false == false gives true; for NULL IS NOT DISTINCT FROM NULL, true == true gives true.
      return Value::boolean(not_distinct == d.negated);
    }
    case Kind::Like: {
      const auto& l = *expr.get_if<Expr::Like>();
      auto value = eval_expr(*l.expr, call);
      if (!value) return value;
      auto pattern = eval_expr(*l.pattern, call);
      if (!pattern) return pattern;
      // A null pointer means that no ESCAPE was written. An ESCAPE that evaluates to NULL is
      // passed as a pointer to a NULL value, so the two cases stay distinct.
      if (!l.escape) return eval_like(*value, *pattern, nullptr, l.negated);
      auto escape = eval_expr(*l.escape, call);
      if (!escape) return escape;
      return eval_like(*value, *pattern, &*escape, l.negated);
    }
    case Kind::Case:
      return eval_case(*expr.get_if<Expr::Case>(), call);
    case Kind::Coalesce: {
      for (const Expr& item : expr.get_if<Expr::Coalesce>()->args) {
        auto value = eval_expr(item, call);
        // Stops at the first error or non-NULL value, so later arguments are not evaluated and
        // their errors cannot appear.
        if (!value || !value->is_null()) return value;
      }
      return Value::null();
    }
    case Kind::Cast: {
      const auto& c = *expr.get_if<Expr::Cast>();
      auto operand = eval_expr(*c.expr, call);
      if (!operand) return operand;
      return eval_cast(*operand, c.data_type, ctx.cancel);
    }
    case Kind::Parameter:
      return eval_parameter(expr.get_if<Expr::Parameter>()->index, call.context.params);
    case Kind::WindowFunction:
      return std::unexpected(
          SqlError::unsupported("window functions are only allowed in SELECT columns"));
    case Kind::Collate:  // looked through by eval_inner
      return eval_inner(*expr.get_if<Expr::Collate>()->expr, call);
    case Kind::TypedNullRecord:
      return Value::null();
    case Kind::ArrayLiteral: {
      const auto& items = expr.get_if<Expr::ArrayLiteral>()->elements;
      std::vector<Value> values;
      values.reserve(items.size());
      for (const Expr& item : items) {
        auto value = eval_expr(item, call);
        if (!value) return value;
        values.push_back(std::move(*value));
      }
      return Value::array(std::move(values));
    }
    case Kind::Quantified:
      return eval_quantified(*expr.get_if<Expr::Quantified>(), call);
  }
  // Reached when no case matches the kind. The switch has no default, which lets compilers warn
  // about an enumerator left out.
  return std::unexpected(SqlError::plan("unknown expression kind (internal error)"));
}

// Strips nested COLLATE wrappers in a loop, so they add no recursion depth. The wrapper does not
// change the value; it matters only to code that inspects the operand expression. Operands come
// back through here, so with_eval_headroom wraps each level of nesting.
SqlResult<Value> eval_inner(const Expr& expr, const EvalCall& call) {
  const Expr* e = &expr;
  while (const auto* collate = e->get_if<Expr::Collate>()) e = &*collate->expr;
  return with_eval_headroom([&] { return eval_node(*e, call); });
}

// Adapts eval_inner to the untyped EvalBody signature. The pointer must refer to an Expr, since
// the cast cannot check it.
SqlResult<Value> eval_inner_body(const void* expr, const EvalCall& call) {
  return eval_inner(*static_cast<const Expr*>(expr), call);
}

// The statement context of `zone` (date/time zone, JSON-path zone and date) around
// `body`; restored on return.
SqlResult<Value> in_statement_context(const TimeZoneHandle& zone, EvalBody body,
                                      const void* subject, const EvalCall& call) {
  // The zone is dereferenced below, so callers must pass a non-empty handle. This scope and the
  // JSON-path one are locals that must stay alive until body returns.
  DatetimeZoneScope datetime(zone);
  const std::int64_t clock = statement_clock_or_now();
  if (clock < kMinStatementClock || clock > kMaxStatementClock) {
    return std::unexpected(
        SqlError::invalid_value("SQL statement clock must be a valid timestamp"));
  }
  std::int64_t seconds = clock / 1000000;
  std::int64_t sub = clock % 1000000;
  // Division truncates toward zero, so a negative remainder is moved into the previous second. A
  // clock of -1 gives 0 and -1, which become second -1 and 999999 microseconds; the sub-second
  // part must be non-negative for the unsigned cast.
  if (sub < 0) {
    seconds -= 1;
    sub += 1000000;
  }
  const std::int64_t offset =
      zone->utc_offset_seconds(seconds, static_cast<std::uint32_t>(sub) * 1000);
  std::int64_t local = seconds + offset;
  std::int64_t day = local / 86400;
  // Rounds down to the local day in the same way. Second 82800 with offset 7200 is local 90000,
  // day 1; local second -1 is day -1, not day 0.
  if (local % 86400 < 0) --day;
  JsonPathZoneScope json(JsonPathZone{zone, static_cast<std::int32_t>(day)});
  return body(subject, call);
}

}  // namespace

SqlError row_position_error(std::size_t position, std::size_t row_size) {
  return SqlError::plan(fmt::format(
      "column position {} is outside a row of {} values (internal error)", position, row_size));
}

// Parameter numbers start at 1. Zero is tested first because n - 1 would wrap around in unsigned
// arithmetic. An empty span cannot mean "no parameters": it selects the thread's, whose count then
// appears in the mismatch error.
SqlResult<Value> eval_parameter(std::uint64_t n, std::span<const Value> params) {
  if (params.empty()) params = thread_parameters();
  if (n == 0 || n - 1 >= params.size()) {
    return std::unexpected(SqlError::parameter_count_mismatch(n, params.size()));
  }
  return params[n - 1];
}

// NULL yields NULL before the operator or type is examined. NOT also accepts integers as truth
// values, so NOT 5 is false and NOT 0 is true.
SqlResult<Value> eval_unary_op(UnaryOperator op, const Value& v) {
  if (v.is_null()) return Value::null();
  if (op == UnaryOperator::Not) {
    if (v.tag() == ValueTag::Integer) return Value::boolean(v.as_integer() == 0);
    if (v.tag() == ValueTag::Boolean) return Value::boolean(!v.as_boolean());
    return std::unexpected(SqlError::type_mismatch("BOOLEAN", value_type_name(v)));
  }
  switch (v.tag()) {
    case ValueTag::Integer:
      // The smallest integer has no positive counterpart, and negating it would be undefined
      // behaviour.
      if (v.as_integer() == INT64_MIN) return std::unexpected(SqlError::integer_overflow());
      return Value::integer(-v.as_integer());
    case ValueTag::Real:
      return Value::real(-v.as_real());
    case ValueTag::Interval: {
      const Interval iv = v.as_interval();
      // Each field is checked separately before negation, since one field at its minimum makes the
      // whole interval impossible to negate.
      if (iv.months == INT32_MIN || iv.days == INT32_MIN || iv.micros == INT64_MIN) {
        return std::unexpected(SqlError::invalid_value("interval out of range"));
      }
      return Value::interval(Interval{-iv.months, -iv.days, -iv.micros});
    }
    default:
      return std::unexpected(SqlError::type_mismatch("numeric or INTERVAL", value_type_name(v)));
  }
}

// Runs body with the site's statement context in force. Sites are told apart by address, not
// content, so a copy of a context counts as a new site and installs its zone again.
SqlResult<Value> eval_at_site(EvalBody body, const void* subject, const EvalCall& call) {
  const EvalContext& ctx = call.context;
  if (!ctx.session_zone || statement_slots().current_eval_context == &ctx) {
    return body(subject, call);
  }
  // Marking the site as current before body runs is what lets nested evaluations under it skip the
  // installation.
  CurrentEvalContextScope current(&ctx);
  return in_statement_context(ctx.session_zone, body, subject, call);
}

SqlResult<Value> eval_expr(const Expr& expr, const EvalCall& call) {
  const EvalContext& ctx = call.context;
  // Repeats the test from eval_at_site so that nested calls go straight to eval_inner without the
  // indirect call through EvalBody.
  if (!ctx.session_zone || statement_slots().current_eval_context == &ctx) {
    return eval_inner(expr, call);
  }
  return eval_at_site(&eval_inner_body, &expr, call);
}

// The context is a local that lives just for this call. With no slot source and an empty row, an
// input slot in the expression ends in a plan error.
SqlResult<Value> eval_const_expr(const Expr& expr, const buffer::CancelFlag* cancel) {
  EvalContext context;
  context.cancel = cancel;
  return eval_expr(expr, context);
}

// Installs the zone unconditionally and does not mark the call's context as current. An operand
// under a context that has its own session zone and is not yet current therefore installs that
// zone for itself.
SqlResult<Value> eval_in_statement_context(const TimeZoneHandle& zone, const Expr& expr,
                                           const EvalCall& call) {
  return in_statement_context(zone, &eval_inner_body, &expr, call);
}

}  // namespace keldorn::sql
