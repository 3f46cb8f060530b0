/*
 * Turns a parsed function call or window specification into the engine's form, rewriting some
 * calls into other expressions. convert_function_call upper-cases the name, refuses modifiers it
 * does not carry over, converts the arguments and FILTER through convert_expr, and then checks how
 * DISTINCT, FILTER and OVER combine. The result is chosen after those checks: a window function
 * when OVER is present, otherwise a rewritten or plain call. Nothing is kept between calls.
 */
#include "keldorn-sql/parser/convert_function.h"

#include <string>
#include <utility>

#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/parser/convert_query.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/names.h"

namespace keldorn::sql {

namespace {

namespace p = parser;

// Compares with upper-case names, so the caller passes the result of upper(). RESPECT NULLS is
// accepted for these names under OVER and then dropped: Expr::WindowFunction is built without a
// null treatment.
bool respects_nulls_with_over(std::string_view name) {
  return name == "LAG" || name == "LEAD" || name == "FIRST_VALUE" || name == "LAST_VALUE";
}

// count_star covers both COUNT(*) and an empty COUNT(). Whenever it is set args is empty, so test
// the flag before relying on the argument count.
struct ConvertedArgs {
  std::vector<Expr> args;
  bool count_star = false;
};

SqlResult<ConvertedArgs> convert_function_args(const p::Function& call, const std::string& name) {
  ConvertedArgs out;
  for (const auto& arg : call.args) {
    if (arg.name) return refuse(fmt::format("function arg type in {}", name));
    if (const auto* expr = std::get_if<p::ExprBox>(&arg.value)) {
      ASSIGN_OR_RETURN(auto converted, convert_expr(**expr));
      out.args.push_back(std::move(converted));
    } else if (std::holds_alternative<p::Wildcard>(arg.value)) {
      // Testing the parsed list's size rather than out.args refuses COUNT(x, *) and COUNT(*, x)
      // alike.
      if (name != "COUNT" || call.args.size() != 1) {
        return refuse(fmt::format("wildcard must be the sole argument of COUNT, got {}", name));
      }
      out.count_star = true;
    } else {
      return refuse(fmt::format("function arg type in {}", name));
    }
  }
  return out;
}

}  // namespace

SqlResult<WindowFrameBound> convert_frame_bound(const parser::WindowFrameBound& bound) {
  using Kind = WindowFrameBound::Kind;
  switch (bound.kind) {
    case p::FrameBoundKind::CurrentRow:
      return WindowFrameBound{Kind::CurrentRow, nullptr};
    case p::FrameBoundKind::Preceding:
    case p::FrameBoundKind::Following: {
      bool preceding = bound.kind == p::FrameBoundKind::Preceding;
      // A missing offset means UNBOUNDED: UNBOUNDED PRECEDING has none, while 3 PRECEDING carries
      // the expression 3.
      if (!bound.offset) {
        return WindowFrameBound{preceding ? Kind::UnboundedPreceding : Kind::UnboundedFollowing,
                                nullptr};
      }
      ASSIGN_OR_RETURN(auto offset, convert_expr(*bound.offset));
      return WindowFrameBound{preceding ? Kind::Preceding : Kind::Following,
                              Box<Expr>(std::move(offset))};
    }
  }
  return WindowFrameBound{};
}

SqlResult<WindowSpec> convert_window_spec(const parser::WindowSpec& spec) {
  if (spec.base_window) return refuse("named base windows");
  WindowSpec out;
  ASSIGN_OR_RETURN(auto partition_by, convert_expr_list(spec.partition_by));
  out.partition_by = std::move(partition_by);
  // These items do not pass through the position and alias steps of convert_query_body, so ORDER
  // BY 1 inside OVER stays the literal 1.
  ASSIGN_OR_RETURN(auto order_by, convert_order_by_list(spec.order_by));
  out.order_by = std::move(order_by);
  if (spec.frame) {
    if (spec.frame->units == p::FrameUnits::Groups) return refuse("GROUPS window frame");
    WindowFrame frame;
    frame.units =
        spec.frame->units == p::FrameUnits::Rows ? WindowFrameUnits::Rows : WindowFrameUnits::Range;
    ASSIGN_OR_RETURN(auto start, convert_frame_bound(spec.frame->start));
    frame.start = std::move(start);
    if (spec.frame->end) {
      ASSIGN_OR_RETURN(auto end, convert_frame_bound(*spec.frame->end));
      frame.end = std::move(end);
    }
    out.frame = std::move(frame);
  }
  return out;
}

SqlResult<Expr> convert_function_call(const parser::Function& call) {
  std::string name = upper(p::object_name_text(call.name));
  bool over = call.over.has_value();
  bool null_aware = over && respects_nulls_with_over(name);
  if (call.parametric) return refuse("parametric functions");

  // NULL treatment may stand after the call or inside its parentheses, and both places follow one
  // rule: IGNORE NULLS is refused, and RESPECT NULLS passes only for a null-aware name with OVER.
  if (call.null_treatment == p::NullTreatment::Ignore ||
      (call.null_treatment == p::NullTreatment::Respect && !null_aware)) {
    return refuse("function NULL treatment");
  }
  if (!call.within_group.empty()) return refuse("WITHIN GROUP");
  if (call.subquery_arg) return refuse("subquery in function");
  if (call.inner_null_treatment == p::NullTreatment::Ignore ||
      (call.inner_null_treatment == p::NullTreatment::Respect && !null_aware)) {
    return refuse("function argument NULL treatment");
  }
  if (!call.inner_order_by.empty()) return refuse("function argument ORDER BY");
  if (call.inner_limit) return refuse("function argument LIMIT");
  if (call.foreign_arg_clause) return refuse(*call.foreign_arg_clause);

  bool distinct = call.duplicates == p::DuplicateTreatment::Distinct;
  ConvertedArgs converted;
  if (call.parens) {
    if (call.args.empty() && name == "COUNT") {
      converted.count_star = true;
    } else {
      ASSIGN_OR_RETURN(auto args, convert_function_args(call, name));
      converted = std::move(args);
    }
  }
  Box<Expr> filter;
  if (call.filter) {
    ASSIGN_OR_RETURN(auto condition, convert_expr(*call.filter));
    filter = Box<Expr>(std::move(condition));
  }

  // The argument count takes part in the decision, so this waits for the converted list; a
  // count-star has no arguments there and is tested by its flag.
  bool aggregate = converted.count_star || is_aggregate_function(name, converted.args.size());
  if (distinct && over) return refuse("DISTINCT window functions");
  if (distinct && converted.count_star) return refuse("COUNT(DISTINCT *)");
  if (distinct && !aggregate) return refuse("DISTINCT on scalar expressions");
  if (filter && !aggregate && !over) return refuse("FILTER on scalar functions");
  if (filter && over) return refuse("aggregate FILTER in window functions");
  if (filter && contains_aggregate(*filter, true)) {
    return refuse("aggregate or window functions in FILTER");
  }

  // COUNT(*) OVER (...) comes out as COUNT with an empty argument list. Returning here also keeps
  // window calls away from the rewrites below.
  if (over) {
    const auto* spec = std::get_if<p::WindowSpec>(&*call.over);
    if (!spec) return refuse("named windows");
    ASSIGN_OR_RETURN(auto window, convert_window_spec(*spec));
    return Expr(Expr::WindowFunction{std::move(name), std::move(converted.args),
                                     Box<WindowSpec>(std::move(window))});
  }
  auto& args = converted.args;
  if (converted.count_star) {
    if (!filter) return Expr(Expr::CountStar{});
    // The condition needs a node that can hold it, so COUNT(*) with FILTER becomes a COUNT
    // function without arguments.
    return Expr(Expr::Function{std::move(name), {}, distinct, std::move(filter)});
  }
  if (name == "IIF") {
    if (args.size() != 3) return refuse_parse("IIF requires exactly three arguments");
    Expr::Case c;
    // IIF(x > 0, 1, 2) becomes CASE WHEN x > 0 THEN 1 ELSE 2 END.
    c.conditions.emplace_back(std::move(args[0]), std::move(args[1]));
    c.else_result = Box<Expr>(std::move(args[2]));
    return Expr(std::move(c));
  }
  if (name == "NULLIF") {
    if (args.size() != 2) return refuse_parse("NULLIF requires exactly two arguments");
    Expr::Case c;
    // The first operand is used twice and the next statement moves it away, so the copy must come
    // first. NULLIF(x, 0) becomes CASE WHEN x = 0 THEN NULL ELSE x END; a null x fails the
    // comparison and reaches ELSE, which yields null again.
    Expr a = args[0];
    c.conditions.emplace_back(Expr(Expr::BinaryOp{Box<Expr>(std::move(args[0])), BinaryOperator::Eq,
                                                  Box<Expr>(std::move(args[1]))}),
                              Expr(Expr::Literal{Value::null()}));
    c.else_result = Box<Expr>(std::move(a));
    return Expr(std::move(c));
  }
  if (name == "COALESCE") {
    if (args.empty()) return refuse_parse("COALESCE requires at least one argument");
    return Expr(Expr::Coalesce{std::move(args)});
  }
  return Expr(Expr::Function{std::move(name), std::move(args), distinct, std::move(filter)});
}

}  // namespace keldorn::sql
