/*
 * Walks a SELECT from the whole query down to single expressions and stops at the first part whose
 * value could change while the commit and the parameters stay the same. The query, body, select,
 * relation and expression tests call one another, and a false travels straight up through all of
 * them. A FROM name leads on into the catalog, where a table has its column expressions tested and
 * a view is parsed and walked as a query. The shared context carries the WITH names in scope,
 * which the query and view tests put back after changing them, and the views already met.
 */
#include "keldorn-sql/executor/helpers/compile_check.h"

#include <utility>

#include "keldorn-sql/executor/helpers/walk_statement_exprs.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/parser/volatile_calls.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {
namespace {

bool all_compilable(CompileCheckContext& context, const std::vector<Expr>& exprs) {
  for (const Expr& expr : exprs) {
    if (!is_compilable_expr(context, expr)) return false;
  }
  return true;
}

// An absent child passes, so optional parts such as FILTER, ESCAPE, ELSE and the CASE operand need
// no null test at the call.
bool box_compilable(CompileCheckContext& context, const Box<Expr>& expr) {
  return !expr || is_compilable_expr(context, *expr);
}

bool optional_compilable(CompileCheckContext& context, const std::optional<Expr>& expr) {
  return !expr || is_compilable_expr(context, *expr);
}

bool order_compilable(CompileCheckContext& context, const std::vector<OrderByItem>& items) {
  for (const OrderByItem& item : items) {
    if (!is_compilable_expr(context, item.expr)) return false;
  }
  return true;
}

// DATE, TIME and DATETIME read the clock for 'now', which a column or a parameter may
// hold: only a literal first argument keeps them deterministic.
bool clock_free_call(const Expr::Function& call) {
  if (call.name == "DATE" || call.name == "TIME" || call.name == "DATETIME") {
    // DATE() has no argument and is refused. DATE(d) and DATE('n' || 'ow') are refused too,
    // because their first argument is not a literal node and its value is unknown here. A literal
    // goes on to is_volatile_call, which decides by its text.
    return !call.args.empty() && call.args.front().get_if<Expr::Literal>() != nullptr &&
           !is_volatile_call(call.name, call.args);
  }
  return true;
}

// The node alone: a volatile call, a session-dependent JSON path, a nearest-neighbour
// distance (its index answers approximately, by the index's own state).
bool node_compilable(const Expr& node) {
  if (const auto* binary = node.get_if<Expr::BinaryOp>()) {
    switch (binary->op) {
      case BinaryOperator::VectorL2:
      case BinaryOperator::VectorInner:
      case BinaryOperator::VectorCosine:
        return false;
      default:
        break;
    }
  }
  if (const auto* call = node.get_if<Expr::Function>()) {
    if (!clock_free_call(*call)) return false;
  }
  // An answer that holds no value counts as not compilable, the same as a use of any kind other
  // than None.
  auto use = nondeterminism_of(node);
  return use && use->kind == NondeterministicUse::Kind::None;
}

bool source_compilable(CompileCheckContext& context, const FromSource& source) {
  // These two forms are settled before the name is looked at, so a table function is never
  // mistaken for a stored table of the same name.
  if (source.args || source.json_table) return false;
  if (source.derived) return is_compilable_query(context, source.derived->query);
  return is_compilable_relation(context, source.name);
}

// Tests a DEFAULT or GENERATED expression, and a column without one passes. Subqueries are refused
// before the walk, so it cannot reach is_compilable_relation and testing a table's columns cannot
// lead back to the same table. The parameter count is the highest number found: `$2 + 1` gives 2
// and is refused, while 0 means there is none.
bool stored_expression_compilable(CompileCheckContext& context, const Expr* expr) {
  if (expr == nullptr) return true;
  if (contains_subquery(*expr)) return false;
  std::uint64_t parameters = 0;
  max_parameter_number(*expr, parameters);
  return parameters == 0 && is_compilable_expr(context, *expr);
}

bool view_compilable(CompileCheckContext& context, const std::string& name, const ViewDef& view) {
  // The name is never taken out again, so a view named twice in one statement is parsed and walked
  // once. Answering true the second time loses nothing: had the first walk given false, that false
  // would already have ended the whole test.
  if (!context.views_in_progress.insert(name).second) return true;
  auto parsed = parse_statement(view.sql, false);
  // `query` points into `parsed`, which must therefore live until the walk below is done. Text
  // that does not parse, or that is not a SELECT, makes the view not compilable.
  const SelectQuery* query = parsed ? parsed->get_if<SelectQuery>() : nullptr;
  if (query == nullptr) return false;
  // The view's own query sees none of the outer statement's WITH names.
  std::unordered_set<std::string> outer = std::exchange(context.cte_names, {});
  const bool compilable = is_compilable_query(context, *query);
  context.cte_names = std::move(outer);
  return compilable;
}

// Declared ahead because the two functions call each other: is_compilable_expr tests a node and
// hands its children over, and each child comes back through is_compilable_expr, which gives every
// level its own stack check.
bool children_compilable(CompileCheckContext& context, const Expr& expr);

}  // namespace

bool is_compilable_expr(CompileCheckContext& context, const Expr& expr) {
  if (!node_compilable(expr)) return false;
  // A long AND chain nests as deep as it is long.
  return platform::with_stack_headroom([&] { return children_compilable(context, expr); });
}

namespace {

// Picks the branch by node type at compile time. The last branch answers true, so a node type
// added to Expr needs a branch of its own here if it holds child expressions or reads anything
// beyond the row and the parameters.
bool children_compilable(CompileCheckContext& context, const Expr& expr) {
  return std::visit(
      [&](const auto& node) -> bool {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Expr::InputRef>) {
          return false;
        } else if constexpr (std::is_same_v<T, Expr::UnaryOp> || std::is_same_v<T, Expr::Cast> ||
                             std::is_same_v<T, Expr::Collate> || std::is_same_v<T, Expr::IsNull> ||
                             std::is_same_v<T, Expr::IsNotNull> || std::is_same_v<T, Expr::InSet>) {
          return box_compilable(context, node.expr);
        } else if constexpr (std::is_same_v<T, Expr::BinaryOp> ||
                             std::is_same_v<T, Expr::IsDistinctFrom>) {
          return box_compilable(context, node.left) && box_compilable(context, node.right);
        } else if constexpr (std::is_same_v<T, Expr::Function>) {
          return all_compilable(context, node.args) && box_compilable(context, node.filter);
        } else if constexpr (std::is_same_v<T, Expr::WindowFunction>) {
          // A window call is a node type apart from Expr::Function, so clock_free_call does not
          // see it and its name is tested here together with its argument count.
          if (is_volatile_function(node.name, node.args.size())) return false;
          if (!all_compilable(context, node.args)) return false;
          if (!node.spec) return true;
          return all_compilable(context, node.spec->partition_by) &&
                 order_compilable(context, node.spec->order_by) &&
                 (!node.spec->frame || frame_bounds_compilable(context, *node.spec->frame));
        } else if constexpr (std::is_same_v<T, Expr::InList>) {
          return box_compilable(context, node.expr) && all_compilable(context, node.list);
        } else if constexpr (std::is_same_v<T, Expr::Between>) {
          return box_compilable(context, node.expr) && box_compilable(context, node.low) &&
                 box_compilable(context, node.high);
        } else if constexpr (std::is_same_v<T, Expr::Like>) {
          return box_compilable(context, node.expr) && box_compilable(context, node.pattern) &&
                 box_compilable(context, node.escape);
        } else if constexpr (std::is_same_v<T, Expr::Case>) {
          if (!box_compilable(context, node.operand)) return false;
          for (const auto& [when, then] : node.conditions) {
            if (!is_compilable_expr(context, when) || !is_compilable_expr(context, then)) {
              return false;
            }
          }
          return box_compilable(context, node.else_result);
        } else if constexpr (std::is_same_v<T, Expr::Coalesce>) {
          return all_compilable(context, node.args);
        } else if constexpr (std::is_same_v<T, Expr::ArrayLiteral>) {
          return all_compilable(context, node.elements);
        } else if constexpr (std::is_same_v<T, Expr::InSubquery>) {
          // A missing subquery gives false, unlike a missing child expression, which
          // box_compilable lets pass.
          return box_compilable(context, node.expr) && node.subquery &&
                 is_compilable_select(context, *node.subquery);
        } else if constexpr (std::is_same_v<T, Expr::Exists> ||
                             std::is_same_v<T, Expr::ScalarSubquery>) {
          return node.subquery && is_compilable_select(context, *node.subquery);
        } else if constexpr (std::is_same_v<T, Expr::Quantified>) {
          if (!box_compilable(context, node.left)) return false;
          // The right side is either a SELECT or an expression. The std::get after this block
          // relies on there being just these two alternatives and throws on a third.
          if (const auto* select = std::get_if<Box<SelectStmt>>(&node.right.node)) {
            return *select && is_compilable_select(context, **select);
          }
          return box_compilable(context, std::get<Box<Expr>>(node.right.node));
        } else {
          // Literal, BoundColumn, Column, QualifiedColumn, CountStar, Parameter and
          // TypedNullRecord read nothing but the row and the parameters.
          return true;
        }
      },
      expr.node);
}

}  // namespace

bool frame_bounds_compilable(CompileCheckContext& context, const WindowFrame& frame) {
  for (const WindowFrameBound* bound : {&frame.start, &frame.end}) {
    // Bounds of the other kinds pass without their offset being looked at.
    const bool has_offset = bound->kind == WindowFrameBound::Kind::Preceding ||
                            bound->kind == WindowFrameBound::Kind::Following;
    if (has_offset && !box_compilable(context, bound->offset)) return false;
  }
  return true;
}

bool is_compilable_select(CompileCheckContext& context, const SelectStmt& select) {
  if (select.from_args || select.from_json_table) return false;
  // A derived table takes the place of the FROM name, so only one of the two is tested. With
  // neither, or with an empty name, as in SELECT 1, there is no relation to test.
  if (select.from_subquery) {
    if (!is_compilable_query(context, select.from_subquery->query)) return false;
  } else if (select.from && !select.from->empty() &&
             !is_compilable_relation(context, *select.from)) {
    return false;
  }
  for (const JoinClause& join : select.joins) {
    if (!source_compilable(context, join.table)) return false;
    if (!optional_compilable(context, join.on_clause)) return false;
  }
  // Items of other kinds are not tested here. What a star would yield comes from the FROM and JOIN
  // sources, which have passed by this point.
  for (const SelectItem& item : select.columns) {
    if (item.kind == SelectItem::Kind::Expr && !is_compilable_expr(context, item.expr)) {
      return false;
    }
  }
  return optional_compilable(context, select.where_clause) &&
         all_compilable(context, select.group_by) && optional_compilable(context, select.having) &&
         order_compilable(context, select.order_by) && optional_compilable(context, select.limit) &&
         optional_compilable(context, select.offset);
}

bool is_compilable_body(CompileCheckContext& context, const SelectBody& body) {
  switch (body.kind()) {
    case SelectBody::Kind::Select:
      return is_compilable_select(context, *std::get<Box<SelectStmt>>(body.node));
    case SelectBody::Kind::Compound: {
      const CompoundSelect& compound = *std::get<Box<CompoundSelect>>(body.node);
      // Either side may be a compound itself, so a chain such as a UNION b EXCEPT c is followed
      // down to its plain SELECTs.
      return is_compilable_body(context, compound.left) &&
             is_compilable_body(context, compound.right) &&
             order_compilable(context, compound.order_by) &&
             optional_compilable(context, compound.limit) &&
             optional_compilable(context, compound.offset);
    }
    default:
      return false;
  }
}

bool is_compilable_query(CompileCheckContext& context, const SelectQuery& query) {
  if (query.ctes.empty()) return is_compilable_body(context, query.body);
  // The WITH names are in scope inside this query only.
  std::unordered_set<std::string> outer = context.cte_names;
  auto compilable = [&] {
    // Names enter the scope in the order they are written. In WITH a AS (...), b AS (SELECT * FROM
    // a), `a` is already known when the body of `b` is tested. Without RECURSIVE a body does not
    // see its own name, so WITH t AS (SELECT * FROM t) looks `t` up further out.
    for (const CteDefinition& cte : query.ctes) {
      // A recursive body names itself.
      if (query.recursive) context.cte_names.insert(ascii_lower(cte.name));
      if (!is_compilable_body(context, cte.body)) return false;
      context.cte_names.insert(ascii_lower(cte.name));
    }
    return is_compilable_body(context, query.body);
  };
  // The walk sits in a lambda so that its early returns still reach the next line, which restores
  // the outer scope.
  const bool result = compilable();
  context.cte_names = std::move(outer);
  return result;
}

bool is_compilable_relation(CompileCheckContext& context, const std::string& name) {
  const std::string lowered = ascii_lower(name);
  // The order of the lookups is the order in which names hide one another. A WITH name comes first
  // and hides even a TEMP table, a TEMP table hides a stored one, and a stored table is taken
  // before a view.
  if (context.cte_names.contains(lowered)) return true;
  if (names_temp_table(context.catalog, lowered)) return false;
  if (const TableSchema* table = get_table_ci(context.catalog, lowered)) {
    return columns_compilable(context.catalog, table->columns);
  }
  if (const ViewDef* view = get_view(context.catalog, lowered)) {
    return view_compilable(context, lowered, *view);
  }
  // A materialised view's stored rows are ordinary committed data; system tables and
  // unknown names are not.
  return get_matview(context.catalog, lowered) != nullptr;
}

bool columns_compilable(const Catalog& catalog, std::span<const ColumnSchema> columns) {
  // A fresh context keeps the WITH names and views of the calling statement away from stored
  // expressions, which belong to the table and not to the query that reads it.
  CompileCheckContext context{catalog, {}, {}};
  for (const ColumnSchema& column : columns) {
    if (!stored_expression_compilable(context, column.default_expr.get()) ||
        !stored_expression_compilable(context, column.generated_expr.get())) {
      return false;
    }
  }
  return true;
}

bool names_temp_table(const Catalog& catalog, const std::string& name) {
  return catalog.relation_aliases.contains(name);
}

// The TEMP test must come first: the name may also belong to a stored table, and returning that
// one would describe rows the statement does not read.
const TableSchema* committed_table(const Catalog& catalog, const std::string& name) {
  if (names_temp_table(catalog, name)) return nullptr;
  const TableSchema* table = get_table_ci(catalog, name);
  if (table == nullptr || !columns_compilable(catalog, table->columns)) return nullptr;
  return table;
}

}  // namespace keldorn::sql
