/*
 * Answers questions about expressions and queries by walking their trees: whether they hold
 * subqueries, aggregates, volatile calls or JSON paths that depend on the session time zone. A
 * family of mutually recursive walkers calls a visitor on the expressions it meets and passes a
 * false straight up, so the first finding can end the whole walk; the functions built on it keep
 * that finding in a captured variable. Aggregate detection has its own recursion because it must
 * stay out of subqueries, and check_no_aggregate_or_window works on the parser's tree, before
 * conversion. literal_text and infer_static_type supply the constants and types that the path
 * tests need.
 */
#include "keldorn-sql/parser/expr_analysis.h"

#include <utility>

#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/expr_operands.h"
#include "keldorn-sql/parser/names.h"
#include "keldorn-sql/parser/volatile_calls.h"
#include "platform/deep_recursion.h"
#include "sql-json-path/sql/sql_json_path.h"

namespace keldorn::sql {

namespace {

using Visit = std::function<bool(const Expr&)>;

// The result says whether to go on, not whether something was found: true asks for more, false
// means stop. A walker must hand a false up at once, because a later visit could overwrite the
// finding that the visitor has just stored.
bool walk(const Expr& e, const Visit& visit);
bool walk_select(const SelectStmt& s, const Visit& visit);
bool walk_body(const SelectBody& b, const Visit& visit);

bool walk_all(const std::vector<Expr>& list, const Visit& visit) {
  for (const auto& e : list) {
    if (!walk(e, visit)) return false;
  }
  return true;
}

bool walk_opt(const std::optional<Expr>& e, const Visit& visit) {
  // An absent clause counts as walked, so it does not stop its caller.
  return !e || walk(*e, visit);
}

bool walk_items(const std::optional<std::vector<SelectItem>>& items, const Visit& visit) {
  if (!items) return true;
  for (const auto& item : *items) {
    if (item.kind == SelectItem::Kind::Expr && !walk(item.expr, visit)) return false;
  }
  return true;
}

// WITH bodies are walked before the main body, so a finding in an entry comes first.
bool walk_query(const SelectQuery& q, const Visit& visit) {
  for (const auto& cte : q.ctes) {
    if (!walk_body(cte.body, visit)) return false;
  }
  return walk_body(q.body, visit);
}

bool walk_from(const FromSource& source, const Visit& visit) {
  if (source.derived && !walk_query(source.derived->query, visit)) return false;
  if (source.args && !walk_all(*source.args, visit)) return false;
  return !source.json_table || walk(source.json_table->source, visit);
}

bool walk_order(const std::vector<OrderByItem>& items, const Visit& visit) {
  for (const auto& item : items) {
    if (!walk(item.expr, visit)) return false;
  }
  return true;
}

// The order decides which finding comes first when a query has several: FROM, select list, joins,
// then WHERE, ORDER BY, LIMIT, OFFSET, GROUP BY and HAVING. The visitor gets only the expression
// and is not told which clause or nesting level it came from.
bool walk_select(const SelectStmt& s, const Visit& visit) {
  if (s.from_subquery && !walk_query(s.from_subquery->query, visit)) return false;
  if (s.from_args && !walk_all(*s.from_args, visit)) return false;
  if (s.from_json_table && !walk(s.from_json_table->source, visit)) return false;
  for (const auto& item : s.columns) {
    if (item.kind == SelectItem::Kind::Expr && !walk(item.expr, visit)) return false;
  }
  for (const auto& join : s.joins) {
    if (!walk_from(join.table, visit) || !walk_opt(join.on_clause, visit)) return false;
  }
  return walk_opt(s.where_clause, visit) && walk_order(s.order_by, visit) &&
         walk_opt(s.limit, visit) && walk_opt(s.offset, visit) && walk_all(s.group_by, visit) &&
         walk_opt(s.having, visit);
}

bool walk_body(const SelectBody& b, const Visit& visit) {
  // Compounds nest on either side, and a body can hold further queries, so each body takes its own
  // turn through the headroom check.
  return platform::with_stack_headroom([&] {
    return std::visit(
        [&](const auto& box) -> bool {
          // An empty box has nothing to visit and counts as walked.
          if (!box) return true;
          using T = std::decay_t<decltype(*box)>;
          const T& node = *box;
          if constexpr (std::is_same_v<T, SelectStmt>) {
            return walk_select(node, visit);
          } else if constexpr (std::is_same_v<T, CompoundSelect>) {
            return walk_body(node.left, visit) && walk_body(node.right, visit) &&
                   walk_order(node.order_by, visit) && walk_opt(node.limit, visit) &&
                   walk_opt(node.offset, visit);
          } else if constexpr (std::is_same_v<T, InsertStmt>) {
            if (!walk_items(node.returning, visit)) return false;
            // The source is taken to be either VALUES rows or a query; with another alternative in
            // the variant, the std::get below would throw.
            if (const auto* values = std::get_if<InsertSource::Values>(&node.source.node)) {
              for (const auto& row : values->rows) {
                if (!walk_all(row, visit)) return false;
              }
            } else if (!walk_query(std::get<SelectQuery>(node.source.node), visit)) {
              return false;
            }
            if (node.on_conflict) {
              if (const auto* update =
                      std::get_if<ConflictAction::DoUpdate>(&node.on_conflict->action.node)) {
                for (const auto& [column, value] : update->assignments) {
                  if (!walk(value, visit)) return false;
                }
                if (!walk_opt(update->where_clause, visit)) return false;
              }
            }
            return true;
          } else if constexpr (std::is_same_v<T, UpdateStmt>) {
            if (!walk_items(node.returning, visit)) return false;
            for (const auto& [column, value] : node.assignments) {
              if (!walk(value, visit)) return false;
            }
            return walk_opt(node.where_clause, visit);
          } else {
            return walk_items(node.returning, visit) && walk_opt(node.where_clause, visit);
          }
        },
        b.node);
  });
}

bool walk_node(const Expr& e, const Visit& visit) {
  // The visitor sees a node before its operands, so an outer finding wins over an inner one, and a
  // subquery node has been visited by the time its select is entered. An empty subquery box is
  // passed over.
  if (!visit(e)) return false;
  return for_each_operand(
      e, [&](const Expr& operand) { return walk(operand, visit); },
      [&](const Box<SelectStmt>& select) { return !select || walk_select(*select, visit); });
}

bool walk(const Expr& e, const Visit& visit) {
  return platform::with_stack_headroom([&] { return walk_node(e, visit); });
}

}  // namespace

bool is_subquery_node(const Expr& e) {
  switch (e.kind()) {
    case Expr::Kind::Exists:
    case Expr::Kind::ScalarSubquery:
    case Expr::Kind::InSubquery:
      return true;
    // x = ANY (SELECT ...) holds a subquery, while x = ANY (array) only evaluates an expression,
    // so the kind alone does not decide.
    case Expr::Kind::Quantified:
      return e.get_if<Expr::Quantified>()->right.is_subquery();
    default:
      return false;
  }
}

namespace {

bool aggregate_walk(const Expr& e, bool count_windows);

bool any_aggregate(const std::vector<Expr>& list, bool count_windows) {
  for (const auto& e : list) {
    if (aggregate_walk(e, count_windows)) return true;
  }
  return false;
}

// Subqueries are not entered, nor a FILTER or window function's operands.
bool aggregate_node(const Expr& e, bool cw) {
  switch (e.kind()) {
    case Expr::Kind::CountStar:
      return true;
    // A call that is no aggregate is still searched through its arguments: for UPPER(MIN(x)) the
    // name test fails on UPPER and then holds on MIN with one argument.
    case Expr::Kind::Function: {
      const auto& f = *e.get_if<Expr::Function>();
      return is_aggregate_function(f.name, f.args.size()) || any_aggregate(f.args, cw);
    }
    // The flag alone decides for a window call, so an aggregate written among its arguments is not
    // reported when count_windows is false.
    case Expr::Kind::WindowFunction:
      return cw;
    default:
      // The operand callback returns true to go on, so the aggregate test is negated on the way in
      // and the outcome negated again on the way out. The subquery callback returns true without
      // looking, because an aggregate in there belongs to that inner query.
      return !for_each_operand(
          e, [&](const Expr& operand) { return !aggregate_walk(operand, cw); },
          [](const Box<SelectStmt>&) { return true; });
  }
}

bool aggregate_walk(const Expr& e, bool count_windows) {
  return platform::with_stack_headroom([&] { return aggregate_node(e, count_windows); });
}

// Compared with the upper-cased last part of a parsed function name. is_aggregate_function does
// not read this list, so a change to one does not reach the other.
constexpr std::string_view kParsedAggregates[] = {
    "SUM",       "AVG",        "MIN",        "MAX",         "COUNT",        "EVERY",    "BIT_OR",
    "STDDEV",    "BIT_AND",    "BOOL_OR",    "VAR_POP",     "BOOL_AND",     "VARIANCE", "VAR_SAMP",
    "ARRAY_AGG", "STRING_AGG", "STDDEV_POP", "STDDEV_SAMP", "GROUP_CONCAT",
};

}  // namespace

// The argument count separates two uses of one name: MIN(x) is an aggregate, MIN(x, y) is not. For
// COUNT, SUM, AVG, JSON_AGG and JSONB_AGG the count is ignored. The name may come in any letter
// case, and an empty name is no aggregate.
bool is_aggregate_function(std::string_view name, std::size_t arg_count) {
  if (name.empty()) return false;
  std::string n = upper(name);
  if (n == "COUNT" || n == "SUM" || n == "AVG" || n == "JSON_AGG" || n == "JSONB_AGG") return true;
  if (n == "MIN" || n == "MAX") return arg_count == 1;
  if (n == "JSON_OBJECT_AGG" || n == "JSONB_OBJECT_AGG") return arg_count == 2;
  return false;
}

bool contains_aggregate(const Expr& expr, bool count_windows) {
  return aggregate_walk(expr, count_windows);
}

// This wrapper and the three after it drop the walk's result, so a caller whose visitor stops
// early has to remember the reason in its own state.
void visit_expr_tree(const Expr& expr, const Visit& visit) {
  walk(expr, visit);
}

void walk_select_exprs(const SelectStmt& select, const Visit& visit) {
  walk_select(select, visit);
}

void visit_query_exprs(const SelectQuery& query, const Visit& visit) {
  walk_query(query, visit);
}

void walk_query_body_exprs(const SelectBody& body, const Visit& visit) {
  walk_body(body, visit);
}

// The root expression is tested too. Each visit overwrites found, which works only because the
// walk ends on the first true.
bool contains_subquery(const Expr& expr) {
  bool found = false;
  walk(expr, [&](const Expr& e) {
    found = is_subquery_node(e);
    return !found;
  });
  return found;
}

// Looks for subqueries used as expressions. A derived table is entered but does not count by
// itself: SELECT x FROM (SELECT 1 AS x) gives false.
bool select_contains_subquery(const SelectStmt& select) {
  bool found = false;
  walk_select(select, [&](const Expr& e) {
    found = is_subquery_node(e);
    return !found;
  });
  return found;
}

// Returns the wording for the first restricted node, or an empty optional when there is none.
// COUNT($1) gives "aggregates": the call is visited before its argument and the walk stops there,
// so the parameter is not reported.
SqlResult<std::optional<std::string>> find_predicate_restriction(const Expr& expr) {
  std::optional<std::string> found;
  walk(expr, [&](const Expr& e) {
    switch (e.kind()) {
      case Expr::Kind::QualifiedColumn:
        found = "cross-table references";
        break;
      case Expr::Kind::CountStar:
        found = "aggregates";
        break;
      case Expr::Kind::Function: {
        const auto& f = *e.get_if<Expr::Function>();
        if (is_aggregate_function(f.name, f.args.size())) {
          found = "aggregates";
        } else if (!f.name.empty() && is_volatile_call(upper(f.name), f.args)) {
          found = "non-deterministic functions";
        }
        break;
      }
      case Expr::Kind::InSubquery:
      case Expr::Kind::Exists:
      case Expr::Kind::ScalarSubquery:
        found = "subqueries";
        break;
      case Expr::Kind::Parameter:
        found = "bound parameters";
        break;
      case Expr::Kind::WindowFunction:
        found = "window functions";
        break;
      default:
        break;
    }
    return !found;
  });
  return found;
}

// True is the cautious answer: a path that is missing or is not constant text cannot be examined
// here, so it is taken to depend on the session zone. Only a path whose text is known can come out
// as false.
SqlResult<bool> jsonpath_literal_is_session_dependent(const Expr* path) {
  if (!path) return true;
  auto text = literal_text(*path);
  if (!text) return true;
  return json_path::json_path_text_uses_session_zone(*text);
}

// The name must already be upper case, since it is compared exactly. The functions in kAlways
// depend on the zone whatever their path says. For those in kByPath the path is the second
// argument, and a call with fewer than two arguments is answered with true.
SqlResult<bool> uses_session_jsonpath(std::string_view name, const std::vector<Expr>& args) {
  static constexpr std::string_view kAlways[] = {
      "JSONB_PATH_EXISTS_TZ",      "JSONB_PATH_MATCH_TZ",       "JSONB_PATH_QUERY_TZ",
      "JSONB_PATH_QUERY_ARRAY_TZ", "JSONB_PATH_QUERY_FIRST_TZ",
  };
  static constexpr std::string_view kByPath[] = {
      "JSON_VALUE",
      "JSON_QUERY",
      "JSON_EXISTS",
      "JSONB_PATH_EXISTS",
      "JSONB_PATH_MATCH",
      "JSONB_PATH_QUERY_ARRAY",
      "JSONB_PATH_QUERY_FIRST",
  };
  for (std::string_view n : kAlways) {
    if (name == n) return true;
  }
  for (std::string_view n : kByPath) {
    if (name != n) continue;
    if (args.size() < 2) return true;
    return jsonpath_literal_is_session_dependent(&args[1]);
  }
  return false;
}

namespace {

// An unknown type counts as a possible match here and in is_text_or_unknown, so a plain column on
// the left of @@ is still examined as a JSON document.
bool is_json_or_unknown(const std::optional<DataType>& type) {
  return !type || type->tag == ValueTag::Json || type->tag == ValueTag::Jsonb;
}

bool is_text_or_unknown(const std::optional<DataType>& type) {
  return !type || type->tag == ValueTag::Text;
}

}  // namespace

// The determinism test of one node: a finding, or nothing, or a refusal.
SqlResult<NondeterministicUse> nondeterminism_of(const Expr& e) {
  using Kind = NondeterministicUse::Kind;
  if (const auto* f = e.get_if<Expr::Function>()) {
    if (f->name.empty()) return NondeterministicUse{};
    std::string name = upper(f->name);
    // Volatility is tested first, so a call that is also zone-dependent is reported as volatile.
    // The finding carries the name as the tree holds it, while the tests use the upper-cased copy.
    if (is_volatile_call(name, f->args)) return NondeterministicUse{Kind::Volatile, f->name};
    ASSIGN_OR_RETURN(auto session, uses_session_jsonpath(name, f->args));
    if (session) return NondeterministicUse{Kind::SessionTimeZone, {}};
    return NondeterministicUse{};
  }
  const auto* b = e.get_if<Expr::BinaryOp>();
  if (!b) return NondeterministicUse{};
  bool path_test = false;
  switch (b->op) {
    // For these two the operator alone settles the matter, so the path is not read.
    case BinaryOperator::JsonPathExistsTz:
    case BinaryOperator::JsonPathMatchTz:
      return NondeterministicUse{Kind::SessionTimeZone, {}};
    case BinaryOperator::JsonPathExists:
      path_test = true;
      break;
    // For TO_TSVECTOR(a) @@ TO_TSQUERY(b) the left side infers as TsVector, which is neither JSON
    // nor unknown, so path_test stays false and nothing is reported.
    case BinaryOperator::JsonPathMatch:
      // @@ also matches full text: only a JSON (or untyped) document against a text
      // (or untyped) path is a path test.
      path_test = is_json_or_unknown(infer_static_type(*b->left)) &&
                  is_text_or_unknown(infer_static_type(*b->right));
      break;
    default:
      break;
  }
  if (!path_test) return NondeterministicUse{};
  ASSIGN_OR_RETURN(auto session, jsonpath_literal_is_session_dependent(&*b->right));
  if (session) return NondeterministicUse{Kind::SessionTimeZone, {}};
  return NondeterministicUse{};
}

SqlResult<NondeterministicUse> find_nondeterministic_use(const Expr& expr) {
  NondeterministicUse found;
  // The visitor can return only a bool, so an error from nondeterminism_of is parked here, stops
  // the walk like a finding does, and is turned back into a failed result afterwards.
  std::optional<SqlError> blocked;
  walk(expr, [&](const Expr& e) {
    auto result = nondeterminism_of(e);
    if (!result) {
      blocked = std::move(result.error());
    } else {
      found = std::move(*result);
    }
    return !blocked && found.kind == NondeterministicUse::Kind::None;
  });
  if (blocked) return std::unexpected(std::move(*blocked));
  return found;
}

SqlResult<void> check_expr_deterministic(const Expr& expr, std::string_view context) {
  ASSIGN_OR_RETURN(auto use, find_nondeterministic_use(expr));
  switch (use.kind) {
    case NondeterministicUse::Kind::None:
      return {};
    case NondeterministicUse::Kind::Volatile:
      return refuse(fmt::format("volatile function {}() not allowed in {}", use.name, context));
    case NondeterministicUse::Kind::SessionTimeZone:
      break;
  }
  return refuse(
      fmt::format("session-time-zone-dependent JSON path evaluation not allowed in {}", context));
}

// Runs on the syntax tree and therefore needs a recursion of its own; the walkers above accept
// only converted expressions. The first refusal is returned, with context naming the place in its
// message.
SqlResult<void> check_no_aggregate_or_window(const parser::Expr& expr, std::string_view context) {
  return platform::with_stack_headroom([&]() -> SqlResult<void> {
    return parser::visit_node(
        [&](const auto& n) -> SqlResult<void> {
          using T = std::decay_t<decltype(n)>;
          namespace p = parser;
          if constexpr (std::is_same_v<T, p::BinaryOp>) {
            TRY(check_no_aggregate_or_window(*n.left, context));
            return check_no_aggregate_or_window(*n.right, context);
          } else if constexpr (std::is_same_v<T, p::UnaryOp> || std::is_same_v<T, p::Nested> ||
                               std::is_same_v<T, p::Cast>) {
            return check_no_aggregate_or_window(*n.expr, context);
          } else if constexpr (std::is_same_v<T, p::Function>) {
            // Tested before the name, so SUM(x) OVER () is refused as a window function and not as
            // an aggregate.
            if (n.over) {
              return refuse(fmt::format("window functions are not allowed in {}", context));
            }
            // Only the last part of a qualified name counts, so s.sum(x) is refused just like
            // SUM(x). A name without parts becomes an empty string, which matches no entry.
            std::string last =
                n.name.parts.empty() ? std::string() : upper(n.name.parts.back().value);
            for (std::string_view aggregate : kParsedAggregates) {
              if (last == aggregate) {
                return refuse(fmt::format("aggregate functions are not allowed in {}", context));
              }
            }
            for (const auto& arg : n.args) {
              if (arg.name) continue;
              if (const auto* e = std::get_if<p::ExprBox>(&arg.value)) {
                TRY(check_no_aggregate_or_window(**e, context));
              }
            }
            return {};
          } else if constexpr (std::is_same_v<T, p::Case>) {
            for (const auto& when : n.whens) {
              TRY(check_no_aggregate_or_window(*when.condition, context));
              TRY(check_no_aggregate_or_window(*when.result, context));
            }
            if (n.else_result) return check_no_aggregate_or_window(*n.else_result, context);
            return {};
          } else {
            return {};
          }
        },
        expr);
  });
}

// Looks through COLLATE and casts to text in any nesting, so CAST('$.a' AS TEXT) yields $.a. A
// cast to another type, a literal that is not text, or any other node yields an empty optional,
// which jsonpath_literal_is_session_dependent treats as an unreadable path.
std::optional<std::string> literal_text(const Expr& expr) {
  if (const auto* l = expr.get_if<Expr::Literal>()) {
    if (l->value.tag() == ValueTag::Text) return std::string(l->value.as_text());
    return std::nullopt;
  }
  if (const auto* c = expr.get_if<Expr::Collate>()) return literal_text(*c->expr);
  if (const auto* c = expr.get_if<Expr::Cast>(); c && c->data_type.tag == ValueTag::Text) {
    return literal_text(*c->expr);
  }
  return std::nullopt;
}

// An empty optional means that the type cannot be told from the expression alone; columns and
// operators end there. A cast answers with its target type without looking at its operand, while
// COLLATE passes on the type of its operand.
std::optional<DataType> infer_static_type(const Expr& expr) {
  switch (expr.kind()) {
    case Expr::Kind::Literal:
      return value_data_type(expr.get_if<Expr::Literal>()->value);
    case Expr::Kind::BoundColumn:
      return value_data_type(expr.get_if<Expr::BoundColumn>()->value);
    case Expr::Kind::Cast:
      return expr.get_if<Expr::Cast>()->data_type;
    case Expr::Kind::Collate:
      return infer_static_type(*expr.get_if<Expr::Collate>()->expr);
    case Expr::Kind::Function: {
      // Converted function names are held in upper case, which is why they are compared here
      // without folding.
      const std::string& name = expr.get_if<Expr::Function>()->name;
      if (name == "TO_TSVECTOR") return DataType::of(ValueTag::TsVector);
      if (name == "TO_TSQUERY" || name == "PLAINTO_TSQUERY" || name == "PHRASETO_TSQUERY" ||
          name == "WEBSEARCH_TO_TSQUERY") {
        return DataType::of(ValueTag::TsQuery);
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace keldorn::sql
