/*
 * Walks a statement tree and edits qualified column references in place, stopping at the first
 * error. The statement walkers build a Scope from the tables they meet and push it through
 * with_scope; expr then descends through operands and subqueries until a reference reaches
 * qualifier, which searches the pushed scopes from the innermost outwards. Subqueries are walked
 * while the enclosing scopes are still pushed, which is how correlated references resolve. The
 * scope stack and the pseudo_ flag are shared by the whole walk, so each call gets a fresh
 * Resolver.
 */
#include "keldorn-sql/parser/resolve_qualifiers.h"

#include <functional>
#include <string>
#include <vector>

#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/expr_operands.h"
#include "keldorn-sql/parser/expr_to_string.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {

namespace {

struct ScopeEntry {
  std::vector<std::string> names;  // one or two lower-cased texts a qualifier may match
  std::string canonical;
};

// An alias replaces the table name entirely, so an aliased table cannot be reached by its own
// name. A dotted source matches in full and by its last part: "App.Users" gives the names
// "app.users" and "users", and a qualifier "users" is then rewritten to "app.users".
ScopeEntry make_scope_entry(const std::string& name, const std::optional<std::string>& alias) {
  std::string source = lower(alias ? *alias : name);
  ScopeEntry entry{{source}, source};
  if (auto dot = source.rfind('.'); dot != std::string::npos) {
    entry.names.push_back(source.substr(dot + 1));
  }
  return entry;
}

using Scope = std::vector<ScopeEntry>;

class Resolver {
 public:
  explicit Resolver(bool lenient) : lenient_(lenient) {}

  SqlResult<void> statement(Statement& s) {
    return platform::with_stack_headroom([&]() -> SqlResult<void> {
      if (auto* explain = s.get_if<Statement::Explain>()) return statement(*explain->inner);
      if (auto* view = s.get_if<CreateViewStmt>()) {
        if (lenient_) return {};
        TRY(parse_statement(view->sql, false));
        return {};
      }
      if (auto* matview = s.get_if<CreateMatviewStmt>()) return query(matview->select_parsed);
      if (auto* trigger = s.get_if<CreateTriggerStmt>()) {
        // Stays set for the rest of the walk, so WHEN and every body statement, nested queries
        // included, may use OLD and NEW.
        pseudo_ = true;
        if (trigger->when_expr) TRY(expr(*trigger->when_expr));
        for (auto& body : trigger->body) TRY(statement(body));
        return {};
      }
      if (auto* insert = s.get_if<InsertStmt>()) return insert_walk(*insert);
      if (auto* select = s.get_if<SelectQuery>()) return query(*select);
      if (auto* update = s.get_if<UpdateStmt>()) return update_walk(*update);
      if (auto* del = s.get_if<DeleteStmt>()) return delete_walk(*del);
      return {};
    });
  }

 private:
  SqlResult<void> query(SelectQuery& q) {
    // A CTE adds no scope entry by itself; its name becomes a qualifier only where a FROM list or
    // join mentions it.
    for (auto& cte : q.ctes) TRY(body(cte.body));
    return body(q.body);
  }

  SqlResult<void> body(SelectBody& b) {
    return platform::with_stack_headroom([&]() -> SqlResult<void> {
      switch (b.kind()) {
        case SelectBody::Kind::Select:
          return select(*std::get<Box<SelectStmt>>(b.node));
        case SelectBody::Kind::Compound: {
          auto& c = *std::get<Box<CompoundSelect>>(b.node);
          TRY(body(c.left));
          return body(c.right);
        }
        case SelectBody::Kind::Insert:
          return insert_walk(*std::get<Box<InsertStmt>>(b.node));
        case SelectBody::Kind::Update:
          return update_walk(*std::get<Box<UpdateStmt>>(b.node));
        case SelectBody::Kind::Delete:
          return delete_walk(*std::get<Box<DeleteStmt>>(b.node));
      }
      return {};
    });
  }

  // The scope is borrowed, not copied: a FROM list hands its growing scope to every
  // item's arguments and LATERAL query, so a copy each time would cost the square of
  // the list's length.
  SqlResult<void> with_scope(const Scope& scope, const std::function<SqlResult<void>()>& walk) {
    // The scope must stay alive and unchanged until walk returns. A failing TRY leaves only the
    // lambda passed in, so the pop below runs on errors too.
    scopes_.push_back(&scope);
    auto result = walk();
    scopes_.pop_back();
    return result;
  }

  SqlResult<void> select(SelectStmt& s) {
    if (s.from_subquery) TRY(query(s.from_subquery->query));
    if (s.from_args) TRY(exprs(*s.from_args));
    if (s.from_json_table) TRY(expr(s.from_json_table->source));
    Scope entries;
    if (s.from && !s.from->empty()) entries.push_back(make_scope_entry(*s.from, s.from_alias));
    // At each turn entries holds only the tables to the left. In FROM a, LATERAL (q1) b, LATERAL
    // (q2) c, q1 can name a, and q2 can name a and b; a derived table without LATERAL gets none of
    // them. The push_back must stay last, or an item would see itself.
    for (auto& join : s.joins) {
      if (join.table.args) {
        TRY(with_scope(entries, [&] { return exprs(*join.table.args); }));
      }
      if (join.table.derived) {
        if (join.table.derived->lateral) {
          TRY(with_scope(entries, [&] { return query(join.table.derived->query); }));
        } else {
          TRY(query(join.table.derived->query));
        }
      }
      entries.push_back(make_scope_entry(join.table.name, join.table.alias));
    }
    return with_scope(entries, [&]() -> SqlResult<void> {
      for (auto& join : s.joins) {
        if (join.on_clause) TRY(expr(*join.on_clause));
      }
      TRY(items(s.columns));
      if (s.where_clause) TRY(expr(*s.where_clause));
      TRY(exprs(s.group_by));
      if (s.having) TRY(expr(*s.having));
      for (auto& item : s.order_by) TRY(expr(item.expr));
      if (s.limit) TRY(expr(*s.limit));
      if (s.offset) TRY(expr(*s.offset));
      return {};
    });
  }

  SqlResult<void> items(std::vector<SelectItem>& list) {
    return rewrite_keeping_output_names(
        list, [&](Expr& e) { return expr(e); }, edits_);
  }

  SqlResult<void> returning(std::optional<std::vector<SelectItem>>& list) {
    if (!list) return {};
    // Restored, not cleared, because a RETURNING inside a trigger body must leave OLD and NEW
    // usable for the statements after it. TRY is avoided so that the flag is also restored on
    // failure.
    bool saved = pseudo_;
    pseudo_ = true;
    auto result = items(*list);
    pseudo_ = saved;
    return result;
  }

  SqlResult<void> insert_walk(InsertStmt& s) {
    // The source is walked before the target table is in scope, so this insert adds no qualifier
    // for its own rows or query.
    if (auto* values = std::get_if<InsertSource::Values>(&s.source.node)) {
      for (auto& row : values->rows) TRY(exprs(row));
    } else {
      TRY(query(std::get<SelectQuery>(s.source.node)));
    }
    if (s.on_conflict) {
      if (auto* update = std::get_if<ConflictAction::DoUpdate>(&s.on_conflict->action.node)) {
        Scope scope{make_scope_entry(s.table, std::nullopt),
                    make_scope_entry("excluded", std::nullopt)};
        TRY(with_scope(scope, [&]() -> SqlResult<void> {
          for (auto& [column, value] : update->assignments) TRY(expr(value));
          if (update->where_clause) TRY(expr(*update->where_clause));
          return {};
        }));
      }
    }
    // RETURNING gets a fresh scope holding the target table alone; excluded belongs to the DO
    // UPDATE part.
    return with_scope({make_scope_entry(s.table, std::nullopt)},
                      [&] { return returning(s.returning); });
  }

  SqlResult<void> update_walk(UpdateStmt& s) {
    return with_scope({make_scope_entry(s.table, std::nullopt)}, [&]() -> SqlResult<void> {
      for (auto& [column, value] : s.assignments) TRY(expr(value));
      if (s.where_clause) TRY(expr(*s.where_clause));
      return returning(s.returning);
    });
  }

  SqlResult<void> delete_walk(DeleteStmt& s) {
    return with_scope({make_scope_entry(s.table, std::nullopt)}, [&]() -> SqlResult<void> {
      if (s.where_clause) TRY(expr(*s.where_clause));
      return returning(s.returning);
    });
  }

  SqlResult<void> exprs(std::vector<Expr>& list) {
    for (auto& e : list) TRY(expr(e));
    return {};
  }

  SqlResult<void> subquery(Box<SelectStmt>& s) { return s ? select(*s) : SqlResult<void>{}; }

  // The first scope with a match decides, so an inner table hides an outer one of the same name.
  // When a.t and b.t are joined, the qualifier "t" matches both and is ambiguous, while "a.t"
  // matches one. In lenient mode an ambiguous reference stays as written and outer scopes are not
  // tried.
  SqlResult<void> qualifier(Expr::QualifiedColumn& q) {
    std::string lq = lower(q.table);
    for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
      const ScopeEntry* found = nullptr;
      bool ambiguous = false;
      for (const auto& entry : **scope) {
        bool matches = false;
        for (const auto& name : entry.names) matches = matches || name == lq;
        if (!matches) continue;
        if (found) {
          ambiguous = true;
          break;
        }
        found = &entry;
      }
      if (ambiguous) {
        if (lenient_) return {};
        return std::unexpected(SqlError::ambiguous_column(fmt::format("{}.{}", q.table, q.column)));
      }
      if (found) {
        if (q.table != found->canonical) {
          q.table = found->canonical;
          ++edits_;
        }
        return {};
      }
    }
    // Tested after the scopes, so a real table called old or new takes precedence. The qualifier
    // keeps its written case.
    if (pseudo_ && (lq == "old" || lq == "new")) return {};
    if (lenient_) return {};
    return std::unexpected(SqlError::column_not_found(fmt::format("{}.{}", q.table, q.column)));
  }

  SqlResult<void> expr(Expr& e) {
    return platform::with_stack_headroom([&] { return expr_node(e); });
  }

  SqlResult<void> expr_node(Expr& e) {
    if (auto* q = e.get_if<Expr::QualifiedColumn>()) return qualifier(*q);
    return for_each_operand(
        e, [&](Expr& operand) { return expr(operand); },
        [&](Box<SelectStmt>& select) { return subquery(select); });
  }

  bool lenient_;
  bool pseudo_ = false;
  std::size_t edits_ = 0;             // qualifiers rewritten so far
  std::vector<const Scope*> scopes_;  // innermost last
};

}  // namespace

// Rewriting happens during the walk, so after a failure the qualifiers visited earlier may already
// be changed in the statement.
SqlResult<void> resolve_qualifiers(Statement& statement, bool lenient) {
  Resolver resolver(lenient);
  return resolver.statement(statement);
}

}  // namespace keldorn::sql
