/*
 * Finds window function calls in expressions, lifts them out, checks them and computes the
 * partition rows that a frame covers. The search and the extraction descend through one shared
 * operand walk, so a call is reported exactly when extraction would replace it.
 * validate_window_call turns a call into a ResolvedFrame, which frame_extent then applies to one
 * row position at a time. Nothing is kept between calls here: the position counter and the list of
 * calls belong to the caller, who must carry both on together from one expression to the next for
 * input references and calls to stay matched.
 */
#include "keldorn-sql/executor/helpers/window_calls.h"

#include <algorithm>
#include <array>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/expr_to_string.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

using Bound = WindowFrameBound::Kind;

// Both argument limits are inclusive. Names must be in upper case, because validate_window_call
// compares them with the upper-cased name of the call.
struct FunctionShape {
  std::string_view name;
  std::size_t min_args;
  std::size_t max_args;
};

constexpr std::array<FunctionShape, 13> kFunctions = {{
    {"ROW_NUMBER", 0, 0},
    {"RANK", 0, 0},
    {"DENSE_RANK", 0, 0},
    {"NTILE", 1, 1},
    {"LAG", 1, 3},
    {"LEAD", 1, 3},
    {"FIRST_VALUE", 1, 1},
    {"LAST_VALUE", 1, 1},
    {"COUNT", 0, 1},
    {"SUM", 1, 1},
    {"AVG", 1, 1},
    {"MIN", 1, 1},
    {"MAX", 1, 1},
}};

// Calls `visit` on each operand extraction descends into.
template <typename E, typename Visit>
void for_each_walked_operand(E& e, Visit&& visit) {
  if (auto* op = e.template get_if<Expr::BinaryOp>()) {
    visit(*op->left);
    visit(*op->right);
  } else if (auto* u = e.template get_if<Expr::UnaryOp>()) {
    visit(*u->expr);
  } else if (auto* n = e.template get_if<Expr::IsNull>()) {
    visit(*n->expr);
  } else if (auto* nn = e.template get_if<Expr::IsNotNull>()) {
    visit(*nn->expr);
  } else if (auto* f = e.template get_if<Expr::Function>()) {
    for (auto& a : f->args) visit(a);
  } else if (auto* d = e.template get_if<Expr::IsDistinctFrom>()) {
    visit(*d->left);
    visit(*d->right);
  } else if (auto* c = e.template get_if<Expr::Case>()) {
    // The visiting order fixes the numbering of extracted calls: one in the CASE operand gets a
    // lower position than one in a WHEN, and ELSE comes last.
    if (c->operand) visit(*c->operand);
    for (auto& [when, then] : c->conditions) {
      visit(when);
      visit(then);
    }
    if (c->else_result) visit(*c->else_result);
  } else if (auto* co = e.template get_if<Expr::Coalesce>()) {
    for (auto& a : co->args) visit(a);
  } else if (auto* cast = e.template get_if<Expr::Cast>()) {
    visit(*cast->expr);
  } else if (auto* arr = e.template get_if<Expr::ArrayLiteral>()) {
    for (auto& a : arr->elements) visit(a);
  } else if (auto* q = e.template get_if<Expr::Quantified>()) {
    visit(*q->left);
    // The right side is a variant, and std::get throws if it does not hold a boxed expression, so
    // the subquery test has to come first.
    if (!q->right.is_subquery()) visit(*std::get<Box<Expr>>(q->right.node));
  }
}

// An explicit collation on any argument beats a derived one on an earlier argument, hence two
// passes instead of one. Within each pass the first argument that has a collation decides.
Collation call_collation(const std::vector<Expr>& args, const ColumnMap& columns) {
  for (const Expr& a : args) {
    const std::uint8_t code = explicit_collation(a);
    if (code <= 2) return static_cast<Collation>(code);
  }
  // An argument without a collation passes the choice on to the next one, but a derived code above
  // 2 ends the search with Binary.
  for (const Expr& a : args) {
    const std::uint8_t code = derived_collation(a, columns);
    if (code == kNoCollation) continue;
    return code <= 2 ? static_cast<Collation>(code) : Collation::Binary;
  }
  return Collation::Binary;
}

// Calls are numbered in visiting order. With next at 4, an addition of two window calls becomes
// input references 4 and 5, and the left call is appended first. The arguments of a call are
// copied as they stand and not descended into, so a window call nested in them is not extracted.
void rewrite(Expr& e, std::size_t& next, std::vector<WindowCall>& calls, const ColumnMap& columns) {
  if (auto* w = e.get_if<Expr::WindowFunction>()) {
    WindowCall call;
    call.name = w->name;
    call.args = w->args;
    call.frame = w->spec->frame;
    call.partition_by = w->spec->partition_by;
    call.order_by = w->spec->order_by;
    const Collation collation = call_collation(call.args, columns);
    calls.push_back(std::move(call));
    // This assignment destroys the node that w points into, so everything needed from it must have
    // been copied by now.
    e = Expr(Expr::InputRef{next++, collation});
    return;
  }
  for_each_walked_operand(e, [&](Expr& operand) { rewrite(operand, next, calls, columns); });
}

// Column references, subqueries, aggregates and window calls anywhere in the offset.
bool depends_on_rows(const Expr& offset) {
  bool found = false;
  visit_expr_tree(offset, [&](const Expr& node) {
    switch (node.kind()) {
      case Expr::Kind::Column:
      case Expr::Kind::QualifiedColumn:
      case Expr::Kind::InputRef:
      case Expr::Kind::CountStar:
      case Expr::Kind::InSubquery:
      case Expr::Kind::Exists:
      case Expr::Kind::ScalarSubquery:
      case Expr::Kind::WindowFunction:
        found = true;
        break;
      case Expr::Kind::Quantified:
        found = node.get_if<Expr::Quantified>()->right.is_subquery();
        break;
      case Expr::Kind::Function: {
        const auto* f = node.get_if<Expr::Function>();
        found = is_aggregate_function(f->name, f->args.size());
        break;
      }
      default:
        break;
    }
    // Stopping at the first match also protects the result: the Quantified and Function cases
    // assign the flag outright, so a later node could otherwise set it back to false.
    return !found;
  });
  return found;
}

// The result is a signed distance from the current row, with nullopt for an unbounded side: 2
// PRECEDING gives -2, CURRENT ROW gives 0 and 3 FOLLOWING gives 3.
SqlResult<std::optional<__int128>> rows_offset(const WindowFrameBound& bound) {
  switch (bound.kind) {
    case Bound::UnboundedPreceding:
    case Bound::UnboundedFollowing:
      return std::optional<__int128>();
    case Bound::CurrentRow:
      return std::optional<__int128>(0);
    case Bound::Preceding:
    case Bound::Following:
      break;
  }
  // This runs before the evaluation because the offset is computed once for the whole call, with
  // no row to read from.
  if (!bound.offset || depends_on_rows(*bound.offset)) {
    return std::unexpected(
        SqlError::invalid_value("ROWS frame offset must not depend on rows or aggregates"));
  }
  auto value = eval_const_expr(*bound.offset, nullptr);
  if (!value) return std::unexpected(std::move(value.error()));
  // A NULL or a non-integer number is rejected here too, since neither carries the Integer tag.
  if (value->tag() != ValueTag::Integer || value->as_integer() < 0) {
    return std::unexpected(
        SqlError::invalid_value("ROWS frame offset must be a nonnegative integer"));
  }
  // Widening to 128 bits before negating lets frame_extent add a row position and one more without
  // overflow.
  const __int128 v = value->as_integer();
  return std::optional<__int128>(bound.kind == Bound::Preceding ? -v : v);
}

// The result may equal n, because it serves as a bound of a half-open range and not as an index.
std::size_t clamp_position(__int128 p, std::size_t n) {
  if (p < 0) return 0;
  if (p > static_cast<__int128>(n)) return n;
  return static_cast<std::size_t>(p);
}

}  // namespace

bool contains_window_function(const Expr& expr) {
  if (expr.kind() == Expr::Kind::WindowFunction) return true;
  bool found = false;
  for_each_walked_operand(
      expr, [&](const Expr& operand) { found = found || contains_window_function(operand); });
  return found;
}

Expr extract_window_calls(const Expr& expr, std::size_t& next_position,
                          std::vector<WindowCall>& calls, const ColumnMap& columns) {
  Expr copy = expr;
  rewrite(copy, next_position, calls, columns);
  return copy;
}

std::optional<std::string> output_column_name(const std::optional<std::string>& alias,
                                              const Expr& written, const Expr& rewritten) {
  if (alias) return alias;
  std::string text = expr_to_string(written);
  if (text != expr_to_string(rewritten)) return text;
  return std::nullopt;
}

std::string upper_name(std::string_view name) {
  return base::ascii_upper(name);
}

bool consumes_frame(std::string_view name) {
  return name == "SUM" || name == "AVG" || name == "MIN" || name == "MAX" || name == "COUNT" ||
         name == "FIRST_VALUE" || name == "LAST_VALUE";
}

// Checks run from name to argument count to frame, so the first problem in that order is the one
// reported. A result of kind NotUsed means the function ignores its frame.
SqlResult<ResolvedFrame> validate_window_call(const WindowCall& call,
                                              const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  const std::string name = upper_name(call.name);
  const auto shape = std::find_if(kFunctions.begin(), kFunctions.end(),
                                  [&](const FunctionShape& f) { return f.name == name; });
  if (shape == kFunctions.end()) {
    return std::unexpected(SqlError::unsupported(fmt::format("window function: {}", name)));
  }
  if (call.args.size() < shape->min_args || call.args.size() > shape->max_args) {
    return std::unexpected(
        SqlError::parse(fmt::format("invalid number of arguments for {}", name)));
  }
  WindowFrame frame;
  if (call.frame) {
    frame = *call.frame;
  } else {
    // Without ORDER BY the default frame is the whole partition; with it, the frame ends at the
    // last peer of the current row.
    frame.units = WindowFrameUnits::Range;
    frame.start.kind = Bound::UnboundedPreceding;
    frame.end.kind = call.order_by.empty() ? Bound::UnboundedFollowing : Bound::CurrentRow;
  }
  const auto start = frame.start.kind;
  const auto end = frame.end.kind;
  // The last test compares enumerators, so it depends on the order in which the bound kinds are
  // declared. It compares kinds only: 1 PRECEDING to 3 PRECEDING passes, and frame_extent makes
  // that frame empty.
  if (start == Bound::UnboundedFollowing || end == Bound::UnboundedPreceding || start > end) {
    return std::unexpected(SqlError::invalid_value("invalid window frame bounds"));
  }
  const bool uses_frame = consumes_frame(name);
  ResolvedFrame resolved;
  // Functions that ignore frames skip only the RANGE checks below; a ROWS frame still has its
  // offsets evaluated and checked, and GROUPS is still refused.
  if (frame.units == WindowFrameUnits::Range && !uses_frame) return resolved;
  switch (frame.units) {
    case WindowFrameUnits::Rows: {
      auto from = rows_offset(frame.start);
      if (!from) return std::unexpected(std::move(from.error()));
      auto to = rows_offset(frame.end);
      if (!to) return std::unexpected(std::move(to.error()));
      resolved.kind = ResolvedFrame::Kind::Rows;
      resolved.start_offset = *from;
      resolved.end_offset = *to;
      // Decided by the kinds of the bounds, not their values: 3 PRECEDING to CURRENT ROW slides,
      // while 1 FOLLOWING to 3 FOLLOWING does not, nor does a frame with an unbounded end.
      resolved.sliding = (start == Bound::UnboundedPreceding || start == Bound::Preceding) &&
                         (end == Bound::CurrentRow || end == Bound::Following);
      return resolved;
    }
    case WindowFrameUnits::Groups:
      return std::unexpected(SqlError::unsupported("GROUPS window frame"));
    case WindowFrameUnits::Range:
      break;
  }
  if (start == Bound::Preceding || start == Bound::Following || end == Bound::Preceding ||
      end == Bound::Following) {
    return std::unexpected(SqlError::unsupported("RANGE with numeric offset"));
  }
  resolved.kind = ResolvedFrame::Kind::Range;
  resolved.start_unbounded = start == Bound::UnboundedPreceding;
  resolved.end_unbounded = end == Bound::UnboundedFollowing;
  return resolved;
}

// The position must be below size, and for a RANGE frame with a bounded side peers must have an
// element at that position.
FrameExtent frame_extent(const ResolvedFrame& frame, std::size_t position, std::size_t size,
                         std::span<const PeerSpan> peers) {
  if (size == 0) return {};
  FrameExtent extent{0, size};
  const __int128 i = static_cast<__int128>(position);
  if (frame.kind == ResolvedFrame::Kind::Rows) {
    // In a partition of 5 rows, offsets -3 and 0 at position 2 give begin -1, clamped to 0, and
    // end 2 + 0 + 1 = 3, so rows 0 to 2.
    if (frame.start_offset) extent.begin = clamp_position(i + *frame.start_offset, size);
    if (frame.end_offset) extent.end = clamp_position(i + *frame.end_offset + 1, size);
    // An inverted frame becomes empty instead of having its end before its begin. Offsets -1 to -3
    // at position 4 of 5 give begin 3 and end 2, which is raised to 3.
    extent.end = std::max(extent.end, extent.begin);
    return extent;
  }
  // A bounded side can only be the current row here, which in RANGE means its whole peer group:
  // peers at 2 to 4 give the range from 2 up to, but not including, 5.
  if (!frame.start_unbounded) extent.begin = peers[position].first;
  if (!frame.end_unbounded) extent.end = peers[position].last + 1;
  return extent;
}

}  // namespace keldorn::sql
