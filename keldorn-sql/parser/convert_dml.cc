// INSERT, UPDATE and DELETE conversion: refused forms, target, columns and source,
// ON CONFLICT, RETURNING and the target alias.
#include <utility>

#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/parser/convert_query.h"
#include "keldorn-sql/parser/convert_statement.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/dml_aliases.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/names.h"

namespace keldorn::sql {

namespace {

namespace p = parser;

// Converts one RETURNING entry. Plain expressions and the unqualified wildcard go through
// convert_select_item like a SELECT list entry; a qualified wildcard is resolved here because it
// may name only the target alias, old or new.
SqlResult<SelectItem> convert_returning_item(const p::SelectItem& item,
                                             const std::optional<std::string>& alias) {
  if (item.kind == p::SelectItem::Kind::Expr) {
    // Checked before conversion, so an aggregate or window call is refused under the clause name
    // RETURNING.
    TRY(check_no_aggregate_or_window(*item.expr, "RETURNING"));
  }
  if (item.kind != p::SelectItem::Kind::QualifiedWildcard) return convert_select_item(item);
  TRY(check_wildcard_options(item.options));
  std::string name = p::object_name_text(item.qualifier);
  // The alias is tried before old and new, so with a target aliased as old, "old.*" selects the
  // target's own columns and not the old row. Matching ignores ASCII case.
  if (alias && ascii_iequals(name, *alias)) {
    return SelectItem{SelectItem::Kind::AllColumns, Expr(), std::nullopt};
  }
  if (ascii_iequals(name, "old"))
    return SelectItem{SelectItem::Kind::AllFromOld, Expr(), std::nullopt};
  if (ascii_iequals(name, "new"))
    return SelectItem{SelectItem::Kind::AllFromNew, Expr(), std::nullopt};
  return refuse(fmt::format(
      "RETURNING {}.* \xE2\x80\x94 only old.* and new.* qualified wildcards allowed", name));
}

SqlResult<std::optional<std::vector<SelectItem>>> convert_returning_list(
    const std::optional<std::vector<p::SelectItem>>& items,
    const std::optional<std::string>& alias) {
  // A missing RETURNING clause stays nullopt and is not turned into an empty list, so later code
  // can tell the two apart.
  if (!items) return std::nullopt;
  std::vector<SelectItem> out;
  for (const auto& item : *items) {
    ASSIGN_OR_RETURN(auto converted, convert_returning_item(item, alias));
    out.push_back(std::move(converted));
  }
  return out;
}

// Builds the conflict target first and the action second. With no target written, out.target keeps
// its default and only the action is set.
SqlResult<OnConflictClause> convert_on_conflict(const p::OnConflict& on) {
  OnConflictClause out;
  switch (on.target) {
    case p::OnConflict::Target::None:
      break;
    case p::OnConflict::Target::Columns: {
      out.target = ConflictTarget{ConflictTarget::Columns{lowered(on.columns)}};
      break;
    }
    case p::OnConflict::Target::OnConstraint:
      // Refused before the name is flattened: joining several parts would give one string that
      // could no longer be told from a plain constraint name.
      if (on.constraint.parts.size() > 1) {
        return refuse_parse("qualified constraint names not supported");
      }
      out.target =
          ConflictTarget{ConflictTarget::Constraint{lower(p::object_name_text(on.constraint))}};
      break;
  }
  // DO NOTHING ends here, so assignments and WHERE are read for DO UPDATE alone.
  if (!on.do_update) {
    out.action = ConflictAction{ConflictAction::DoNothing{}};
    return out;
  }
  ConflictAction::DoUpdate update;
  for (const auto& assignment : on.assignments) {
    // Only targets.front() is read below, so a tuple such as (a, b) = (1, 2) would lose b if it
    // got past this check.
    if (assignment.tuple) return refuse("tuple assignment in ON CONFLICT");
    ASSIGN_OR_RETURN(auto value, convert_expr(assignment.value));
    // The column name is lowered here, unlike in convert_update_assignment, which keeps it as
    // written.
    update.assignments.emplace_back(lower(p::object_name_text(assignment.targets.front())),
                                    std::move(value));
  }
  if (on.selection) {
    ASSIGN_OR_RETURN(auto where, convert_expr(*on.selection));
    update.where_clause = std::move(where);
  }
  out.action = ConflictAction{std::move(update)};
  return out;
}

// The single table an UPDATE or DELETE works on. The alias travels beside the name because it is
// needed twice later: to resolve "alias.*" in RETURNING and in the final alias step.
struct DmlTarget {
  std::string table;
  std::optional<std::string> alias;
};

// Reduces a parsed target to a name and an alias, refusing whatever these two fields could not
// hold: joins, relations that are not tables, and table arguments. The word argument appears only
// in the messages.
SqlResult<DmlTarget> convert_dml_target(const p::TableWithJoins& target, std::string_view word) {
  if (!target.joins.empty()) return refuse(fmt::format("{} with joined target", word));
  if (!std::holds_alternative<p::TableFactorTable>(target.relation)) {
    return refuse(fmt::format("non-table {} target", word));
  }
  ASSIGN_OR_RETURN(auto source, convert_table_factor(target.relation));
  if (source.args) return refuse(fmt::format("{} target function arguments", word));
  return DmlTarget{std::move(source.name), std::move(source.alias)};
}

// Has three outcomes: a null box gives nullopt, a good expression gives its converted form, and a
// failed conversion gives the error. An absent WHERE is therefore not an error.
SqlResult<std::optional<Expr>> convert_optional(const p::ExprBox& e) {
  if (!e) return std::nullopt;
  ASSIGN_OR_RETURN(auto converted, convert_expr(*e));
  return std::optional<Expr>(std::move(converted));
}

// Handles the two INSERT sources. Literal VALUES become lists of expressions, while any other
// query body is converted as a whole statement. The general clause check runs first for both.
SqlResult<InsertSource> convert_insert_source(const p::Query& query) {
  TRY(check_query_clauses(query));
  if (const auto* values = std::get_if<p::Values>(&query.body->node)) {
    // The Values form stores rows and nothing else, so WITH, ORDER BY, LIMIT and OFFSET have to be
    // refused here; otherwise they would vanish without a message.
    if (query.with) return refuse("WITH on INSERT VALUES");
    if (!query.order_by.empty()) return refuse("ORDER BY on INSERT VALUES");
    if (query.limit || query.offset) return refuse("LIMIT/OFFSET on INSERT VALUES");
    InsertSource::Values rows;
    // Rows keep their written order. Their lengths are compared neither with each other nor with
    // the column list at this point.
    for (const auto& row : values->rows) {
      ASSIGN_OR_RETURN(auto converted, convert_expr_list(row));
      rows.rows.push_back(std::move(converted));
    }
    return InsertSource{std::move(rows)};
  }
  ASSIGN_OR_RETURN(auto select, convert_query_statement(query));
  return InsertSource{std::move(select)};
}

}  // namespace

// Refuses the forms InsertStmt conversion does not carry over, then fills the statement in the
// order target, source, conflict clause, RETURNING, alias. The first failure ends the conversion,
// so this order also decides which error the user sees.
SqlResult<Statement> convert_insert(const parser::InsertStmt& insert) {
  if (insert.optimizer_hint) return refuse("INSERT optimizer hints");
  if (insert.or_policy) return refuse("INSERT OR conflict policy");
  if (insert.ignore) return refuse("INSERT IGNORE");
  if (insert.overwrite) return refuse("INSERT OVERWRITE");
  if (insert.replace_into) return refuse("REPLACE INTO");
  if (insert.proposed_alias) return refuse("INSERT proposed-row aliases");
  if (insert.set_assignments) return refuse("INSERT SET assignments");
  if (insert.partition) return refuse("INSERT PARTITION");
  if (insert.priority) return refuse("INSERT priority");
  if (insert.settings) return refuse("INSERT SETTINGS");
  if (insert.format) return refuse("INSERT FORMAT");
  if (insert.table_function) return refuse("INSERT into non-table object");
  InsertStmt out;
  out.table = lower(p::object_name_text(insert.table));
  out.columns = lowered(insert.columns);
  if (!insert.source) return refuse_parse("INSERT requires VALUES or SELECT");
  ASSIGN_OR_RETURN(auto source, convert_insert_source(*insert.source));
  out.source = std::move(source);
  // Tested after the source is converted, so an error inside VALUES or SELECT is reported ahead of
  // this one.
  if (insert.on_duplicate_key_update) {
    return refuse_parse("ON DUPLICATE KEY UPDATE is MySQL-specific; use ON CONFLICT");
  }
  if (insert.on_conflict) {
    ASSIGN_OR_RETURN(auto on_conflict, convert_on_conflict(*insert.on_conflict));
    out.on_conflict = std::move(on_conflict);
  }
  std::optional<std::string> alias;
  if (insert.alias) alias = insert.alias->value;
  ASSIGN_OR_RETURN(auto returning, convert_returning_list(insert.returning, alias));
  out.returning = std::move(returning);
  // Must come last: it works on the whole statement, and parts added afterwards would not have
  // passed through it.
  TRY(apply_insert_alias(out, alias));
  return Statement{std::move(out)};
}

namespace {

// The column as written (not case-folded) and the converted value.
SqlResult<std::pair<std::string, Expr>> convert_update_assignment(
    const parser::Assignment& assignment) {
  // As in ON CONFLICT, just the first target is used, so a tuple has to stop here.
  if (assignment.tuple) return refuse("tuple assignment");
  ASSIGN_OR_RETURN(auto value, convert_expr(assignment.value));
  return std::pair{parser::object_name_text(assignment.targets.front()), std::move(value)};
}

}  // namespace

// Converts the target before the assignments, WHERE and RETURNING, since RETURNING needs the alias
// found there. Assignments keep their written order.
SqlResult<Statement> convert_update(const parser::UpdateStmt& update) {
  if (update.optimizer_hint) return refuse("UPDATE optimizer hints");
  if (update.from) return refuse("UPDATE FROM");
  if (update.or_policy) return refuse("UPDATE OR conflict policy");
  if (update.limit) return refuse("UPDATE LIMIT");
  ASSIGN_OR_RETURN(auto target, convert_dml_target(update.table, "UPDATE"));
  UpdateStmt out;
  // Only the table string is moved out of target; target.alias is still read by the RETURNING and
  // alias steps below.
  out.table = std::move(target.table);
  for (const auto& assignment : update.assignments) {
    ASSIGN_OR_RETURN(auto converted, convert_update_assignment(assignment));
    out.assignments.push_back(std::move(converted));
  }
  ASSIGN_OR_RETURN(auto where, convert_optional(update.selection));
  out.where_clause = std::move(where);
  ASSIGN_OR_RETURN(auto returning, convert_returning_list(update.returning, target.alias));
  out.returning = std::move(returning);
  TRY(apply_update_alias(out, target.alias));
  return Statement{std::move(out)};
}

// Follows the same path as convert_update without assignments: refusals, target, WHERE, RETURNING,
// alias.
SqlResult<Statement> convert_delete(const parser::DeleteStmt& del) {
  if (del.optimizer_hint) return refuse("DELETE optimizer hints");
  if (!del.targets.empty()) return refuse("multi-target DELETE");
  if (del.using_) return refuse("DELETE USING");
  if (!del.order_by.empty()) return refuse("DELETE ORDER BY");
  if (del.limit) return refuse("DELETE LIMIT");
  // Also catches an empty FROM list, which makes the front() call on the next line valid.
  if (del.from.size() != 1) return refuse("multi-table DELETE");
  ASSIGN_OR_RETURN(auto target, convert_dml_target(del.from.front(), "DELETE"));
  DeleteStmt out;
  out.table = std::move(target.table);
  ASSIGN_OR_RETURN(auto where, convert_optional(del.selection));
  out.where_clause = std::move(where);
  ASSIGN_OR_RETURN(auto returning, convert_returning_list(del.returning, target.alias));
  out.returning = std::move(returning);
  TRY(apply_delete_alias(out, target.alias));
  return Statement{std::move(out)};
}

}  // namespace keldorn::sql
