/*
 * Walks a parsed query and collects the lower-cased names of the relations it uses. query, body
 * and select recurse through WITH bodies, set operations and derived tables, while expression
 * walkers call back into subquery_node for subqueries met inside expressions. The state they share
 * is ctes_, a stack of the WITH names visible at the current point, which add consults before it
 * stores a name.
 */
#include "keldorn-sql/parser/named_relations.h"

#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/parser/expr_analysis.h"

namespace keldorn::sql {
namespace {

class RelationCollector {
 public:
  std::set<std::string> names;

  void query(const SelectQuery& q) {
    // The stack is cut back to this depth on leaving, so names of an inner WITH do not hide a
    // table of the same name outside it.
    std::size_t depth = ctes_.size();
    // All names go in before the first body is walked, so a body that names itself or a later
    // entry of the list adds nothing.
    for (const CteDefinition& cte : q.ctes) ctes_.push_back(cte.name);
    for (const CteDefinition& cte : q.ctes) body(cte.body);
    body(q.body);
    ctes_.resize(depth);
  }

  void body(const SelectBody& b) {
    if (const auto* select = std::get_if<Box<SelectStmt>>(&b.node)) {
      if (*select) this->select(**select);
    } else if (const auto* compound = std::get_if<Box<CompoundSelect>>(&b.node)) {
      if (*compound) {
        body((*compound)->left);
        body((*compound)->right);
      }
    } else {
      // A data-changing body names its target; its expressions are walked below.
      walk_query_body_exprs(b, [this](const Expr& e) { return subquery_node(e); });
      if (const auto* insert = std::get_if<Box<InsertStmt>>(&b.node); insert && *insert) {
        add((*insert)->table);
        // An INSERT source of another form than a query has no FROM items to collect here.
        if (const auto* source = std::get_if<SelectQuery>(&(*insert)->source.node)) query(*source);
      } else if (const auto* update = std::get_if<Box<UpdateStmt>>(&b.node); update && *update) {
        add((*update)->table);
      } else if (const auto* del = std::get_if<Box<DeleteStmt>>(&b.node); del && *del) {
        add((*del)->table);
      }
    }
  }

  void select(const SelectStmt& s) {
    if (s.from && !s.from_subquery && !s.from_json_table) add(*s.from);
    if (s.from_subquery) query(s.from_subquery->query);
    for (const JoinClause& join : s.joins) {
      if (join.table.derived) {
        query(join.table.derived->query);
      } else if (!join.table.json_table) {
        add(join.table.name);
      }
    }
    walk_select_exprs(s, [this](const Expr& e) { return subquery_node(e); });
  }

 private:
  std::vector<std::string> ctes_;

  // The walk enters a subquery's expressions itself; its FROM items are ours to add.
  bool subquery_node(const Expr& e) {
    const Box<SelectStmt>* inner = nullptr;
    if (const auto* in = e.get_if<Expr::InSubquery>()) inner = &in->subquery;
    if (const auto* exists = e.get_if<Expr::Exists>()) inner = &exists->subquery;
    if (const auto* scalar = e.get_if<Expr::ScalarSubquery>()) inner = &scalar->subquery;
    if (const auto* quantified = e.get_if<Expr::Quantified>()) {
      inner = std::get_if<Box<SelectStmt>>(&quantified->right.node);
    }
    // Only the FROM items are added, because returning true lets the walk go on into the
    // expressions. The Box may be empty, hence the second test.
    if (inner != nullptr && *inner) from_items(**inner);
    return true;
  }

  void from_items(const SelectStmt& s) {
    if (s.from && !s.from_subquery && !s.from_json_table) add(*s.from);
    if (s.from_subquery) query(s.from_subquery->query);
    for (const JoinClause& join : s.joins) {
      if (join.table.derived) {
        query(join.table.derived->query);
      } else if (!join.table.json_table) {
        add(join.table.name);
      }
    }
  }

  void add(const std::string& name) {
    std::string lower = base::ascii_lower(name);
    // The scan covers the enclosing WITH lists too, so a subquery deep inside an expression still
    // sees the outer names.
    for (const std::string& cte : ctes_) {
      if (cte == lower) return;
    }
    names.insert(std::move(lower));
  }
};

}  // namespace

std::set<std::string> named_relations(const SelectQuery& query) {
  RelationCollector collector;
  collector.query(query);
  return collector.names;
}

}  // namespace keldorn::sql
