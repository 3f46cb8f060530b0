/*
 * Takes a DML target's alias out of a converted INSERT, UPDATE or DELETE, editing the expression
 * trees in place. Each apply function that is given an alias builds one DmlAliasScope and runs it
 * over the statement's clauses, changing the phase when a clause follows other name rules. Inside,
 * expressions and queries recurse into each other: a subquery's sources are entered in a stack of
 * qualifier maps, innermost last, and a qualified column is looked up there before it is taken for
 * the target. The first error ends the walk and can leave the statement partly rewritten.
 */
#include "keldorn-sql/parser/dml_aliases.h"

#include <utility>

#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/expr_operands.h"
#include "keldorn-sql/parser/expr_to_string.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {

namespace {

SqlResult<void> each(std::vector<Expr>& list, DmlAliasScope& scope) {
  for (auto& e : list) TRY(scope.rewrite_target_alias_expr(e));
  return {};
}

SqlResult<void> maybe(std::optional<Expr>& e, DmlAliasScope& scope) {
  if (e) return scope.rewrite_target_alias_expr(*e);
  return {};
}

// Without an alias no scope walks the RETURNING list, so its subqueries are looked for here; with
// one, rewrite_subquery refuses them by phase.
SqlResult<void> refuse_returning_subqueries(const std::optional<std::vector<SelectItem>>& items) {
  if (!items) return {};
  for (const auto& item : *items) {
    if (item.kind == SelectItem::Kind::Expr && contains_subquery(item.expr)) {
      return refuse("subqueries in RETURNING");
    }
  }
  return {};
}

}  // namespace

DmlAliasScope::DmlAliasScope(std::string table, std::string alias, Phase phase)
    : target_(lower(alias)), table_(std::move(table)), phase_(phase) {
  // Both names of the target are reserved, so that a subquery source called either is renamed
  // instead of hiding the target row.
  reserved_.insert(target_);
  reserved_.insert(lower(table_));
}

SqlResult<void> DmlAliasScope::rewrite_target_alias_expr(Expr& expr) {
  return platform::with_stack_headroom([&] { return rewrite_node(expr); });
}

SqlResult<void> DmlAliasScope::rewrite_qualified(Expr& expr) {
  auto& q = *expr.get_if<Expr::QualifiedColumn>();
  std::string lq = lower(q.table);
  // The innermost scope comes first, so a nearer source hides an outer one of the same name. A hit
  // returns even when the name is unchanged, which keeps a subquery's own columns away from the
  // target tests below.
  for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
    if (auto found = it->find(lq); found != it->end()) {
      if (q.table != found->second) {
        q.table = found->second;
        ++edits_;
      }
      return {};
    }
  }
  std::string written = fmt::format("{}.{}", q.table, q.column);
  bool names_target = lq == target_;
  if (rewriting_target() && names_target) {
    // With an alias of "excluded", the qualifier in DO UPDATE could mean the target row or the
    // proposed row, so it is refused rather than resolved.
    if (phase_ == Phase::OnConflict && lq == "excluded") {
      return std::unexpected(SqlError::ambiguous_column(written));
    }
    ++edits_;
    // Take UPDATE t AS a SET x = a.y WHERE EXISTS (SELECT 1 FROM t WHERE t.id = a.id). a.y has no
    // scope around it and becomes y. In the subquery the source t is renamed to
    // __keldorn_dml_scope_0, t.id follows it through the scope map, and a.id becomes t.id, which
    // the inner source no longer captures.
    if (!scopes_.empty()) {
      q.table = lower(table_);
    } else {
      // The column name is moved out first, because assigning to expr replaces the node that q
      // refers to.
      std::string column = std::move(q.column);
      expr = Expr(Expr::Column{std::move(column)});
    }
    return {};
  }
  // While the target is in scope, an undeclared qualifier is an error, and that includes the
  // table's own name, which the alias hides. In an INSERT source only the alias is refused here;
  // other qualifiers stay as written.
  if (rewriting_target() || names_target) {
    if (lq == "old" || lq == "new") return {};
    if (phase_ == Phase::OnConflict && lq == "excluded") return {};
    return std::unexpected(SqlError::column_not_found(written));
  }
  return {};
}

SqlResult<void> DmlAliasScope::rewrite_subquery(Box<SelectStmt>& select) {
  if (phase_ == Phase::Returning || phase_ == Phase::OnConflict) {
    return refuse("subqueries in RETURNING or ON CONFLICT expressions");
  }
  if (!select) return {};
  return rewrite_select_in_scope(*select);
}

SqlResult<void> DmlAliasScope::rewrite_node(Expr& e) {
  if (e.kind() == Expr::Kind::QualifiedColumn) return rewrite_qualified(e);
  return for_each_operand(
      e, [&](Expr& operand) { return rewrite_target_alias_expr(operand); },
      [&](Box<SelectStmt>& select) { return rewrite_subquery(select); });
}

SqlResult<std::string> DmlAliasScope::register_source_qualifier(const std::string& name) {
  std::string lq = lower(name);
  std::string mapped = lq;
  // In an INSERT source the target row is not visible, so nothing can capture it and names are
  // only lowered.
  bool captures = rewriting_target() && (ascii_iequals(lq, table_) || lq == "old" || lq == "new" ||
                                         lq == "excluded" || reserved_.contains(lq));
  if (captures) {
    // The counter moves past names already noted as sources. The chosen name joins both sets, so a
    // source met later that is written with that very name is renamed in turn.
    do {
      mapped = fmt::format("__keldorn_dml_scope_{}", counter_++);
    } while (source_names_.contains(mapped));
    source_names_.insert(mapped);
    reserved_.insert(mapped);
  }
  auto& scope = scopes_.back();
  if (!scope.emplace(lq, mapped).second) {
    return refuse(fmt::format("duplicate source qualifier '{}'", lq));
  }
  return mapped;
}

SqlResult<void> DmlAliasScope::rewrite_derived_table_in_scope(DerivedTable& derived) {
  // A LATERAL table sees the sources entered before it in the same FROM. A plain one sees only the
  // enclosing queries, so the current scope is taken off for its walk.
  if (derived.lateral) return rewrite_query(derived.query);
  auto hidden = std::move(scopes_.back());
  scopes_.pop_back();
  // The result is held instead of returned at once, so that the scope goes back on after an error
  // too and the Pop in rewrite_select_in_scope removes the right one.
  auto result = rewrite_query(derived.query);
  scopes_.push_back(std::move(hidden));
  return result;
}

SqlResult<void> DmlAliasScope::rewrite_query(SelectQuery& query) {
  for (auto& cte : query.ctes) TRY(rewrite_query_body_in_scope(cte.body));
  return rewrite_query_body_in_scope(query.body);
}

SqlResult<void> DmlAliasScope::rewrite_query_body_in_scope(SelectBody& body) {
  return platform::with_stack_headroom([&]() -> SqlResult<void> {
    switch (body.kind()) {
      case SelectBody::Kind::Select: {
        auto& select = std::get<Box<SelectStmt>>(body.node);
        return select ? rewrite_select_in_scope(*select) : SqlResult<void>{};
      }
      case SelectBody::Kind::Compound: {
        auto& compound = *std::get<Box<CompoundSelect>>(body.node);
        TRY(rewrite_query_body_in_scope(compound.left));
        TRY(rewrite_query_body_in_scope(compound.right));
        for (auto& item : compound.order_by) TRY(rewrite_target_alias_expr(item.expr));
        TRY(maybe(compound.limit, *this));
        return maybe(compound.offset, *this);
      }
      default:
        if (!rewriting_target()) return {};
        return refuse("DML source inside a target-alias expression");
    }
  });
}

SqlResult<void> DmlAliasScope::rewrite_select_in_scope(SelectStmt& s) {
  auto source_name = [](const std::optional<std::string>& alias, const std::string& name) {
    return lower(alias ? *alias : name);
  };
  // The names of this FROM and its joins are noted before the first rename, so a generated name
  // cannot collide with one written further along.
  if (s.from) source_names_.insert(source_name(s.from_alias, *s.from));
  for (const auto& join : s.joins)
    source_names_.insert(source_name(join.table.alias, join.table.name));

  scopes_.emplace_back();
  // The TRY steps below can return early; the destructor keeps the scope stack balanced on those
  // paths too.
  struct Pop {
    std::vector<std::map<std::string, std::string>>& scopes;
    ~Pop() { scopes.pop_back(); }
  } pop{scopes_};

  // Sources are entered left to right, and a source's arguments or derived query are rewritten
  // before its own name is entered, so they resolve against earlier sources and not against the
  // source itself.
  if (s.from) {
    if (s.from_subquery) {
      TRY(rewrite_derived_table_in_scope(*s.from_subquery));
      ASSIGN_OR_RETURN(auto mapped, register_source_qualifier(s.from_subquery->alias));
      s.from_subquery->alias = mapped;
      s.from = mapped;
    } else {
      if (s.from_args) TRY(each(*s.from_args, *this));
      if (s.from_json_table) TRY(rewrite_target_alias_expr(s.from_json_table->source));
      std::string qualifier = s.from_alias ? *s.from_alias : *s.from;
      ASSIGN_OR_RETURN(auto mapped, register_source_qualifier(qualifier));
      // Only a changed name is written back, and as an alias, because s.from has to go on naming
      // the real table.
      if (mapped != lower(qualifier)) s.from_alias = mapped;
    }
  }
  for (auto& join : s.joins) {
    auto& table = join.table;
    if (table.derived) {
      TRY(rewrite_derived_table_in_scope(*table.derived));
      ASSIGN_OR_RETURN(auto mapped, register_source_qualifier(table.derived->alias));
      table.derived->alias = mapped;
      table.name = mapped;
    } else {
      if (table.args) TRY(each(*table.args, *this));
      std::string qualifier = table.alias ? *table.alias : table.name;
      ASSIGN_OR_RETURN(auto mapped, register_source_qualifier(qualifier));
      if (mapped != lower(qualifier)) table.alias = mapped;
    }
    TRY(maybe(join.on_clause, *this));
  }
  // This waits until the last join is entered, when the map is complete; an entry whose key and
  // value differ is a renamed source.
  if (!s.joins.empty()) {
    bool renamed = false;
    for (const auto& [from, to] : scopes_.back()) renamed = renamed || from != to;
    for (const auto& item : s.columns) {
      if (renamed && item.kind == SelectItem::Kind::AllColumns) {
        return refuse(
            "joined wildcard projection whose source qualifier captures a DML target alias");
      }
    }
  }
  TRY(rewrite_projection_items(s.columns));
  TRY(maybe(s.where_clause, *this));
  TRY(maybe(s.limit, *this));
  TRY(maybe(s.offset, *this));
  TRY(maybe(s.having, *this));
  TRY(each(s.group_by, *this));
  for (auto& item : s.order_by) TRY(rewrite_target_alias_expr(item.expr));
  return {};
}

SqlResult<void> DmlAliasScope::rewrite_projection_items(std::vector<SelectItem>& items) {
  return rewrite_keeping_output_names(
      items, [&](Expr& e) { return rewrite_target_alias_expr(e); }, edits_);
}

SqlResult<void> apply_insert_alias(InsertStmt& insert, const std::optional<std::string>& alias) {
  ConflictAction::DoUpdate* update = nullptr;
  if (insert.on_conflict) {
    update = std::get_if<ConflictAction::DoUpdate>(&insert.on_conflict->action.node);
  }
  if (!alias) {
    if (update) {
      for (const auto& [column, value] : update->assignments) {
        if (contains_subquery(value)) return refuse("subqueries in ON CONFLICT");
      }
      if (update->where_clause && contains_subquery(*update->where_clause)) {
        return refuse("subqueries in ON CONFLICT");
      }
    }
    return refuse_returning_subqueries(insert.returning);
  }
  // One scope serves all the clauses, so its counter and reserved names carry over and a generated
  // name is not handed out twice.
  DmlAliasScope scope(insert.table, *alias, DmlAliasScope::Phase::InsertSource);
  if (auto* values = std::get_if<InsertSource::Values>(&insert.source.node)) {
    for (auto& row : values->rows) TRY(each(row, scope));
  } else {
    TRY(scope.rewrite_query(std::get<SelectQuery>(insert.source.node)));
  }
  // The phase must change before the DO UPDATE parts are walked: from here on the alias resolves
  // to the target row and excluded is accepted.
  scope.set_phase(DmlAliasScope::Phase::OnConflict);
  if (update) {
    for (auto& [column, value] : update->assignments) TRY(scope.rewrite_target_alias_expr(value));
    TRY(maybe(update->where_clause, scope));
  }
  scope.set_phase(DmlAliasScope::Phase::Returning);
  if (insert.returning) TRY(scope.rewrite_projection_items(*insert.returning));
  return {};
}

SqlResult<void> apply_update_alias(UpdateStmt& update, const std::optional<std::string>& alias) {
  if (!alias) return refuse_returning_subqueries(update.returning);
  DmlAliasScope scope(update.table, *alias, DmlAliasScope::Phase::UpdateSetWhere);
  for (auto& [column, value] : update.assignments) TRY(scope.rewrite_target_alias_expr(value));
  TRY(maybe(update.where_clause, scope));
  scope.set_phase(DmlAliasScope::Phase::Returning);
  if (update.returning) TRY(scope.rewrite_projection_items(*update.returning));
  return {};
}

SqlResult<void> apply_delete_alias(DeleteStmt& del, const std::optional<std::string>& alias) {
  if (!alias) return refuse_returning_subqueries(del.returning);
  DmlAliasScope scope(del.table, *alias, DmlAliasScope::Phase::DeleteWhere);
  TRY(maybe(del.where_clause, scope));
  scope.set_phase(DmlAliasScope::Phase::Returning);
  if (del.returning) TRY(scope.rewrite_projection_items(*del.returning));
  return {};
}

}  // namespace keldorn::sql
