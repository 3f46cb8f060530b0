/*
 * Finds which collation governs an expression or a comparison, working on the expression trees and
 * the column map without evaluating anything. explicit_collation looks for a COLLATE inside the
 * tree, and derived_collation takes what a column, input or cast brings along.
 * comparison_collation and expr_collation combine the two, with the explicit one ahead.
 */
#include "keldorn-sql/eval/collation_rules.h"

#include "keldorn-sql/eval/eval_headroom.h"
#include "keldorn-sql/parser/expr_operands.h"
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

namespace {

std::uint8_t code_of(Collation c) {
  return static_cast<std::uint8_t>(c);
}

// The declared collation a node carries itself, seen through casts.
bool carries_own_collation(const Expr& expr) {
  const Expr* e = &expr;
  while (const auto* cast = e->get_if<Expr::Cast>()) {
    if (!cast->expr) return false;
    e = &*cast->expr;
  }
  if (e->get_if<Expr::BoundColumn>() != nullptr) return true;
  const auto* input = e->get_if<Expr::InputRef>();
  return input != nullptr && input->collation.has_value();
}

// A name that does not resolve, or a position without a recorded collation, counts as no collation
// and raises no error here.
std::uint8_t column_code(const ColumnMap& columns, SqlResult<std::size_t> position) {
  if (!position || *position >= columns.collations().size()) return kNoCollation;
  return columns.collations()[*position];
}

}  // namespace

// An outer COLLATE hides those beneath it, as the function returns before visiting operands.
// Otherwise the operands are searched recursively, and the callback returns false once a collation
// is found.
std::uint8_t explicit_collation(const Expr& expr) {
  return with_eval_headroom([&]() -> std::uint8_t {
    if (const auto* collate = expr.get_if<Expr::Collate>()) return code_of(collate->collation);
    std::uint8_t found = kNoCollation;
    for_each_operand(
        expr,
        [&](const Expr& child) {
          found = explicit_collation(child);
          return found == kNoCollation;
        },
        [](const auto&) { return true; });
    return found;
  });
}

std::uint8_t derived_collation(const Expr& expr, const ColumnMap& columns) {
  return with_eval_headroom([&]() -> std::uint8_t {
    switch (expr.kind()) {
      case Expr::Kind::Column:
        return column_code(columns, columns.resolve_column(expr.get_if<Expr::Column>()->name));
      case Expr::Kind::QualifiedColumn: {
        const auto& q = *expr.get_if<Expr::QualifiedColumn>();
        return column_code(columns, columns.resolve_qualified_column(q.table, q.column));
      }
      case Expr::Kind::BoundColumn:
        return code_of(expr.get_if<Expr::BoundColumn>()->collation);
      case Expr::Kind::InputRef: {
        const auto& input = *expr.get_if<Expr::InputRef>();
        // A collation set on the reference itself wins over the one the column map has for its
        // index.
        if (input.collation) return code_of(*input.collation);
        return input.index < columns.size() ? columns.collations()[input.index] : kNoCollation;
      }
      case Expr::Kind::Collate:
        return code_of(expr.get_if<Expr::Collate>()->collation);
      case Expr::Kind::Cast: {
        const auto& cast = *expr.get_if<Expr::Cast>();
        // A cast drops its operand's collation, except that code 3 survives a cast to INTERVAL.
        if (cast.data_type.tag == ValueTag::Interval && cast.expr &&
            derived_collation(*cast.expr, columns) == 3) {
          return 3;
        }
        return kNoCollation;
      }
      default:
        return kNoCollation;
    }
  });
}

std::uint8_t comparison_collation(const Expr& left, const Expr& right, const ColumnMap& columns) {
  const std::uint8_t a = explicit_collation(left);
  const std::uint8_t b = explicit_collation(right);
  // Shortcut for the case where no source of a collation exists, which saves resolving column
  // names.
  if (a == kNoCollation && b == kNoCollation && !columns.has_collations() &&
      !carries_own_collation(left) && !carries_own_collation(right)) {
    return kNoCollation;
  }
  // The order is explicit left, explicit right, derived left, derived right. For a NOCASE (1)
  // column on the left and COLLATE RTRIM (2) on the right, the result is 2. A derived left code
  // that is not a text collation still keeps the right side from being asked, and the last line
  // then turns it into kNoCollation.
  std::uint8_t c = a != kNoCollation ? a : b;
  if (c == kNoCollation) c = derived_collation(left, columns);
  if (c == kNoCollation) c = derived_collation(right, columns);
  return is_text_collation(c) ? c : kNoCollation;
}

// Unlike comparison_collation, this returns the code unfiltered, so callers may get one that is
// not a text collation.
std::uint8_t expr_collation(const Expr& expr, const ColumnMap& columns) {
  const std::uint8_t code = explicit_collation(expr);
  return code != kNoCollation ? code : derived_collation(expr, columns);
}

}  // namespace keldorn::sql
