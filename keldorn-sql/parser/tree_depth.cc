/*
 * Measures how many levels deep a converted statement is and refuses one over the limit. run()
 * seeds the stack with the root at depth 1 and hands each popped node to the children() overload
 * for its type, which pushes what hangs directly below it through the small helpers. The helpers
 * take no depth: push() reads depth_, which run() sets before each visit. The stack holds raw
 * pointers into the statement, so the tree must stay unchanged during the walk. A child that no
 * overload pushes is not measured, so a new field holding a tree needs a push here.
 */
#include "keldorn-sql/parser/tree_depth.h"

#include <variant>
#include <vector>

#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/expr_operands.h"
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

namespace {

using Node =
    std::variant<const Expr*, const SelectStmt*, const CompoundSelect*, const SelectQuery*,
                 const InsertStmt*, const UpdateStmt*, const DeleteStmt*, const Statement*>;

// A depth-first walk with its path on the heap: each node waits on the stack with the
// depth it stands at, and taking it pushes its children one level deeper.
class DepthWalk {
 public:
  explicit DepthWalk(std::size_t stop_at) : stop_at_(stop_at) {}

  std::size_t run(Node root) {
    pending_.push_back({root, 1});
    // A child is one level below a node already popped, so deepest_ grows by one at a time and an
    // early stop returns exactly stop_at_ + 1.
    while (!pending_.empty() && deepest_ <= stop_at_) {
      // The entry is copied before the pop, because children() pushes onto the same vector and may
      // reallocate it.
      auto [node, depth] = pending_.back();
      pending_.pop_back();
      if (depth > deepest_) deepest_ = depth;
      depth_ = depth + 1;
      std::visit([this](const auto* n) { children(*n); }, node);
    }
    return deepest_;
  }

 private:
  struct Pending {
    Node node;
    std::size_t depth;
  };

  void push(Node node) { pending_.push_back({node, depth_}); }
  void expr(const Expr& e) { push(&e); }
  void expr(const std::optional<Expr>& e) {
    if (e) push(&*e);
  }
  void exprs(const std::vector<Expr>& list) {
    for (const Expr& e : list) push(&e);
  }
  void items(const std::vector<SelectItem>& list) {
    for (const SelectItem& item : list) {
      if (item.kind == SelectItem::Kind::Expr) push(&item.expr);
    }
  }
  void items(const std::optional<std::vector<SelectItem>>& list) {
    if (list) items(*list);
  }
  void order(const std::vector<OrderByItem>& list) {
    for (const OrderByItem& item : list) push(&item.expr);
  }
  void body(const SelectBody& b) {
    std::visit(
        [this](const auto& box) {
          // A null pointer must not reach the stack, since children() dereferences whatever run()
          // pops.
          if (box) push(box.get());
        },
        b.node);
  }
  void source(const FromSource& s) {
    if (s.derived) push(&s.derived->query);
    if (s.args) exprs(*s.args);
    if (s.json_table) push(&s.json_table->source);
  }
  void column(const ColumnSpec& c) {
    expr(c.default_expr);
    expr(c.check_expr);
    expr(c.generated_expr);
  }

  // Grouped from the left, `a + b + c` has the outer + at depth d, the inner + and c at d + 1, and
  // a and b at d + 2, so each further term adds a level.
  void children(const Expr& e) {
    for_each_operand(
        e,
        [this](const Expr& child) {
          push(&child);
          return true;
        },
        [this](const Box<SelectStmt>& subquery) {
          if (subquery) push(subquery.get());
          return true;
        });
  }
  void children(const SelectStmt& s) {
    items(s.columns);
    if (s.from_subquery) push(&s.from_subquery->query);
    if (s.from_args) exprs(*s.from_args);
    if (s.from_json_table) push(&s.from_json_table->source);
    for (const JoinClause& join : s.joins) {
      source(join.table);
      expr(join.on_clause);
    }
    expr(s.where_clause);
    order(s.order_by);
    expr(s.limit);
    expr(s.offset);
    exprs(s.group_by);
    expr(s.having);
  }
  void children(const CompoundSelect& c) {
    body(c.left);
    body(c.right);
    order(c.order_by);
    expr(c.limit);
    expr(c.offset);
  }
  void children(const SelectQuery& q) {
    // CTE bodies and the main body are siblings here, so the deepest one counts, not their sum.
    for (const CteDefinition& cte : q.ctes) body(cte.body);
    body(q.body);
  }
  void children(const InsertStmt& i) {
    if (const auto* values = std::get_if<InsertSource::Values>(&i.source.node)) {
      for (const auto& row : values->rows) exprs(row);
    } else {
      // Every source other than Values is taken to be a SelectQuery; std::get throws on any
      // further alternative.
      push(&std::get<SelectQuery>(i.source.node));
    }
    if (i.on_conflict) {
      if (const auto* update = std::get_if<ConflictAction::DoUpdate>(&i.on_conflict->action.node)) {
        for (const auto& [name, value] : update->assignments) push(&value);
        expr(update->where_clause);
      }
    }
    items(i.returning);
  }
  void children(const UpdateStmt& u) {
    for (const auto& [name, value] : u.assignments) push(&value);
    expr(u.where_clause);
    items(u.returning);
  }
  void children(const DeleteStmt& d) {
    expr(d.where_clause);
    items(d.returning);
  }
  // The wrapper counts as a level: in `SELECT 1` the Statement is at 1, its SelectQuery at 2, the
  // SelectStmt at 3 and the literal at 4. A statement type without a branch compiles and counts as
  // a leaf, so a new one that carries expressions must be added here.
  void children(const Statement& statement) {
    std::visit(
        [this](const auto& s) {
          using T = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<T, CreateTableStmt>) {
            for (const ColumnSpec& c : s.columns) column(c);
            for (const TableCheckConstraint& check : s.check_constraints) push(&check.expr);
          } else if constexpr (std::is_same_v<T, AlterTableStmt>) {
            if (const auto* add = std::get_if<AlterTableOp::AddColumn>(&s.op.node)) {
              column(add->column);
            }
          } else if constexpr (std::is_same_v<T, CreateIndexStmt>) {
            for (const auto& key : s.key_exprs) {
              // Key slots without an expression are empty and add nothing.
              if (key) push(&key->expr);
            }
            expr(s.predicate_expr);
          } else if constexpr (std::is_same_v<T, CreateMatviewStmt>) {
            push(&s.select_parsed);
          } else if constexpr (std::is_same_v<T, CreateTriggerStmt>) {
            expr(s.when_expr);
            for (const Statement& inner : s.body) push(&inner);
          } else if constexpr (std::is_same_v<T, InsertStmt> || std::is_same_v<T, UpdateStmt> ||
                               std::is_same_v<T, DeleteStmt> || std::is_same_v<T, SelectQuery>) {
            push(&s);
          } else if constexpr (std::is_same_v<T, Statement::Explain>) {
            if (s.inner) push(s.inner.get());
          }
        },
        statement.node);
  }

  std::size_t stop_at_;
  std::size_t deepest_ = 0;
  std::size_t depth_ = 0;
  std::vector<Pending> pending_;
};

}  // namespace

std::size_t statement_depth(const Statement& statement, std::size_t stop_at) {
  return DepthWalk(stop_at).run(&statement);
}

SqlResult<void> check_statement_depth(const Statement& statement) {
  // A tree of exactly 4,000 levels passes; one of 4,001 or more makes the walk return 4,001 and is
  // refused.
  if (statement_depth(statement, kMaxTreeDepth) > kMaxTreeDepth) {
    return std::unexpected(parser_failure(parser::ParseError::recursion_limit()));
  }
  return {};
}

}  // namespace keldorn::sql
