/*
 * Decides comparisons where a collation may apply, and builds IN and BETWEEN on top of them. Each
 * entry point first asks whether the collation is a text one and both values are Text; if not,
 * eval_binary_op decides. The IN forms reduce each comparison to a plain bool and track NULL
 * separately, whereas BETWEEN keeps three-valued results until the end. build_in_set prepares the
 * members, the NULL mark and the family bits that eval_in_set later needs to choose between a hash
 * probe and a scan.
 */
#include "keldorn-sql/eval/collated_comparison.h"

#include "keldorn-sql/eval/binary_operators.h"
#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/types/collated_key.h"
#include "keldorn-sql/types/collation.h"
#include "keldorn-sql/types/value_hash.h"

namespace keldorn::sql {

namespace {

using Op = BinaryOperator;

bool both_text(const Value& a, const Value& b) {
  return a.tag() == ValueTag::Text && b.tag() == ValueTag::Text;
}

std::weak_ordering collated_order(const Value& a, const Value& b, std::uint8_t collation) {
  return compare_text_collated(static_cast<Collation>(collation), a.as_text(), b.as_text());
}

// The default branch stands for >=, so callers must pass comparison operators only:
// eval_binary_op_collated tests for that, and bound_check is called with GtEq and LtEq.
bool holds(std::weak_ordering order, Op op) {
  switch (op) {
    case Op::Eq:
      return order == 0;
    case Op::NotEq:
      return order != 0;
    case Op::Lt:
      return order < 0;
    case Op::Gt:
      return order > 0;
    case Op::LtEq:
      return order <= 0;
    default:
      return order >= 0;
  }
}

// Gives the families, as kind_family_bit codes, whose members this needle must be compared with
// one by one. A Date gives 52 = 4 + 16 + 32, that is Timestamp, Text and Integer: a set of dates
// alone (1) has no common bit and is hashed, while one text member (16) forces the scan. An
// Interval adds bit 8 when the set holds intervals, so these are scanned as well.
std::uint16_t needle_mask(const Value& v, std::uint16_t families) {
  switch (v.tag()) {
    case ValueTag::Integer:
    case ValueTag::Text:
      return 15;
    case ValueTag::Time:
      return 48;
    case ValueTag::Date:
      return 52;
    case ValueTag::Timestamp:
      return 49;
    case ValueTag::Interval:
      return static_cast<std::uint16_t>(48 | (families & 8));
    default:
      return 0;
  }
}

// Ge / le of BETWEEN: a collated text comparison never gives NULL.
SqlResult<Value> bound_check(const Value& v, Op op, const Value& bound, std::uint8_t collation) {
  if (is_text_collation(collation) && both_text(v, bound)) {
    return Value::boolean(holds(collated_order(v, bound, collation), op));
  }
  return eval_binary_op(v, op, bound, nullptr);
}

enum class Tri : std::uint8_t { False, True, Unknown };

// Anything but a Boolean counts as Unknown, NULL included.
Tri tri_of(const Value& v) {
  if (v.tag() != ValueTag::Boolean) return Tri::Unknown;
  return v.as_boolean() ? Tri::True : Tri::False;
}

}  // namespace

// These codes are also written as plain sums in needle_mask, so a change to one has to be made in
// both.
std::uint16_t kind_family_bit(const Value& v) {
  switch (v.tag()) {
    case ValueTag::Date:
      return 1;
    case ValueTag::Time:
      return 2;
    case ValueTag::Timestamp:
      return 4;
    case ValueTag::Interval:
      return 8;
    case ValueTag::Text:
      return 16;
    case ValueTag::Integer:
      return 32;
    default:
      return 0;
  }
}

SqlResult<Value> eval_binary_op_collated(const Value& left, BinaryOperator op, const Value& right,
                                         std::uint8_t collation, const buffer::CancelFlag* cancel) {
  if (!is_text_collation(collation) || !both_text(left, right) || !is_comparison_operator(op)) {
    return eval_binary_op(left, op, right, cancel);
  }
  return Value::boolean(holds(collated_order(left, right, collation), op));
}

SqlResult<bool> eval_collated_equality(const Value& left, const Value& right,
                                       std::uint8_t collation) {
  if (is_text_collation(collation) && both_text(left, right)) {
    return collated_order(left, right, collation) == 0;
  }
  // Errors are passed on, but a NULL result becomes false, so callers that need NULL semantics
  // must look for NULL operands themselves.
  auto r = eval_binary_op(left, Op::Eq, right, nullptr);
  if (!r) return std::unexpected(std::move(r.error()));
  return r->tag() == ValueTag::Boolean && r->as_boolean();
}

SqlResult<Value> eval_in_list(const Expr& needle_expr, const Value& needle,
                              std::span<const Expr> items, const EvalCall& call, bool negated) {
  // The empty list comes before the NULL test: NULL IN () is false and NULL NOT IN () is true.
  // With items present, a NULL needle gives NULL and no item is evaluated.
  if (items.empty()) return Value::boolean(negated);
  if (needle.is_null()) return Value::null();
  bool saw_null = false;
  for (const Expr& item : items) {
    auto value = eval_expr(item, call);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->is_null()) {
      // A NULL item only matters if nothing matches: 1 IN (NULL, 1) is true, but 1 IN (NULL, 2) is
      // NULL, and so is its NOT IN.
      saw_null = true;
      continue;
    }
    // The collation matters only between two texts, so the trees are walked only then.
    const std::uint8_t collation =
        both_text(needle, *value) ? comparison_collation(needle_expr, item, *call.context.columns)
                                  : kNoCollation;
    auto equal = eval_collated_equality(needle, *value, collation);
    if (!equal) return std::unexpected(std::move(equal.error()));
    if (*equal) return Value::boolean(!negated);
  }
  return saw_null ? Value::null() : Value::boolean(negated);
}

SqlResult<Value> eval_in_set(const Value& needle, const InSetValues& set, std::uint16_t families,
                             bool has_null, bool negated, std::uint8_t collation) {
  if (set.empty() && !has_null) return Value::boolean(negated);
  if (needle.is_null()) return Value::null();
  // The hash probe finds only members the set itself treats as equal. Values that match through a
  // collation or a cast would be missed, so those needles, and arrays that contain intervals, are
  // compared with each stored value.
  const bool linear = (is_text_collation(collation) && needle.tag() == ValueTag::Text) ||
                      (needle_mask(needle, families) & families) != 0 ||
                      (needle.tag() == ValueTag::Interval && (families & 8) != 0) ||
                      (needle.tag() == ValueTag::Array && contains_interval(needle));
  if (linear) {
    for (const Value& stored : set.values()) {
      auto equal = eval_collated_equality(needle, stored, collation);
      if (!equal) return std::unexpected(std::move(equal.error()));
      if (*equal) return Value::boolean(!negated);
    }
  } else if (set.contains(needle)) {
    return Value::boolean(!negated);
  }
  return has_null ? Value::null() : Value::boolean(negated);
}

SqlResult<Value> eval_between(const Value& v, const Value& low, const Value& high, bool negated,
                              std::uint8_t low_collation, std::uint8_t high_collation) {
  auto ge = bound_check(v, Op::GtEq, low, low_collation);
  if (!ge) return std::unexpected(std::move(ge.error()));
  // The upper bound is checked even when the lower one has already failed, so an error in either
  // comparison is reported.
  auto le = bound_check(v, Op::LtEq, high, high_collation);
  if (!le) return std::unexpected(std::move(le.error()));
  const Tri a = tri_of(*ge), b = tri_of(*le);
  // Three-valued AND, where one False outweighs an Unknown: 10 BETWEEN NULL AND 5 has Unknown and
  // False, so it is false and its NOT is true. With 10 BETWEEN NULL AND 20 the result stays
  // Unknown and becomes NULL, negated or not.
  Tri combined = Tri::Unknown;
  if (a == Tri::False) {
    combined = Tri::False;
  } else if (a == Tri::True) {
    combined = b;
  } else if (b == Tri::False) {
    combined = Tri::False;
  }
  if (combined == Tri::Unknown) return Value::null();
  return Value::boolean((combined == Tri::True) != negated);
}

Expr build_in_set(Expr needle, std::vector<Value> candidates, bool negated, Collation collation) {
  Expr::InSet in;
  in.expr = Box<Expr>(std::move(needle));
  InSetValues members;
  for (Value& candidate : candidates) {
    if (candidate.is_null()) {
      in.has_null = true;
      continue;
    }
    // Has to be read before the candidate is moved into the set. Its bit is added only if the
    // insert took the value.
    const std::uint16_t family = kind_family_bit(candidate);
    if (members.insert(std::move(candidate))) in.families |= family;
  }
  in.values = Box<InSetValues>(std::move(members));
  in.negated = negated;
  in.collation = collation;
  return Expr(std::move(in));
}

}  // namespace keldorn::sql
