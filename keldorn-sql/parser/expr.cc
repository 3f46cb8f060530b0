/*
 * Carries out the construction, copying, comparison and destruction of expression trees. Copying,
 * comparing and destroying reach child expressions through these same operations, so each level
 * meets the stack check again. Assignment and destruction tear a tree down by putting a Literal in
 * its place inside that check, since the variant's own destructor would run outside it.
 */
#include "keldorn-sql/parser/expr.h"

#include <array>

#include "keldorn-sql/parser/query.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {

namespace {

// Looked up by the variant's index, so the names, Kind and Node must keep one order; the assertion
// below compares only the number of kinds.
constexpr std::array<std::string_view, Expr::kKindCount> kKindNames = {
    "Literal",         "BoundColumn",  "InputRef",       "Column",         "QualifiedColumn",
    "BinaryOp",        "UnaryOp",      "IsNull",         "IsNotNull",      "Function",
    "CountStar",       "InSubquery",   "InList",         "Exists",         "ScalarSubquery",
    "InSet",           "Between",      "IsDistinctFrom", "Like",           "Case",
    "Coalesce",        "Cast",         "Parameter",      "WindowFunction", "Collate",
    "TypedNullRecord", "ArrayLiteral", "Quantified",
};

static_assert(std::variant_size_v<Expr::Node> == Expr::kKindCount);

}  // namespace

std::string_view unary_operator_name(UnaryOperator op) {
  return op == UnaryOperator::Neg ? "Neg" : "Not";
}

std::string_view expr_kind_name(Expr::Kind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

Expr::Expr() : node(Literal{}) {}

template <typename T>
Expr::Expr(T kind_node) requires is_kind<T> : node(std::in_place_type<T>, std::move(kind_node)) {}

// Instantiated here, where query.h has completed SelectStmt, so that other files can link against
// these constructors; a new kind needs its own line.
template Expr::Expr(Literal);
template Expr::Expr(BoundColumn);
template Expr::Expr(InputRef);
template Expr::Expr(Column);
template Expr::Expr(QualifiedColumn);
template Expr::Expr(BinaryOp);
template Expr::Expr(UnaryOp);
template Expr::Expr(IsNull);
template Expr::Expr(IsNotNull);
template Expr::Expr(Function);
template Expr::Expr(CountStar);
template Expr::Expr(InSubquery);
template Expr::Expr(InList);
template Expr::Expr(Exists);
template Expr::Expr(ScalarSubquery);
template Expr::Expr(InSet);
template Expr::Expr(Between);
template Expr::Expr(IsDistinctFrom);
template Expr::Expr(Like);
template Expr::Expr(Case);
template Expr::Expr(Coalesce);
template Expr::Expr(Cast);
template Expr::Expr(Parameter);
template Expr::Expr(WindowFunction);
template Expr::Expr(Collate);
template Expr::Expr(TypedNullRecord);
template Expr::Expr(ArrayLiteral);
template Expr::Expr(Quantified);

// Children may be held in vectors as well as in boxes, so every structural step of a
// walk takes its own turn through the headroom check.
Expr::Expr(const Expr& other)
    : node(platform::with_stack_headroom([&] { return Node(other.node); })) {}

Expr::Expr(Expr&& other) noexcept : node(std::move(other.node)) {}

Expr& Expr::operator=(const Expr& other) {
  if (this != &other) {
    // The copy is finished before the old tree is touched, since other may be a part of that tree.
    Node copy = platform::with_stack_headroom([&] { return Node(other.node); });
    Node old = std::move(node);
    node = std::move(copy);
    platform::with_stack_headroom([&] { old.emplace<Literal>(); });
  }
  return *this;
}

Expr& Expr::operator=(Expr&& other) noexcept {
  if (this != &other) {
    // other may sit inside the old tree, say in its args vector, so that tree is kept alive in old
    // until other's node has been taken.
    Node old = std::move(node);
    node = std::move(other.node);
    platform::with_stack_headroom([&] { old.emplace<Literal>(); });
  }
  return *this;
}

Expr::~Expr() {
  platform::with_stack_headroom([&] { node.emplace<Literal>(); });
}

bool operator==(const Expr& a, const Expr& b) {
  if (&a == &b) return true;
  return platform::with_stack_headroom([&] { return a.node == b.node; });
}

}  // namespace keldorn::sql
