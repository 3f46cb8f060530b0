// Removing a DML target alias from a converted statement. The executors know the
// target only by its table name, so a column qualified with the target's alias becomes
// a plain column where the target row is the only row in scope, is requalified with
// the table's name inside subqueries, and FROM sources of those subqueries that would
// capture that name get generated names "__keldorn_dml_scope_{}".
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

class DmlAliasScope {
 public:
  enum class Phase : std::uint8_t {
    DeleteWhere = 0,
    UpdateSetWhere = 1,
    Returning = 2,
    OnConflict = 3,
    InsertSource = 4,
  };

  DmlAliasScope(std::string table, std::string alias, Phase phase);

  void set_phase(Phase phase) { phase_ = phase; }

  SqlResult<void> rewrite_target_alias_expr(Expr& expr);
  // Expression items keep the output name they had as written.
  SqlResult<void> rewrite_projection_items(std::vector<SelectItem>& items);
  SqlResult<void> rewrite_query(SelectQuery& query);

 private:
  SqlResult<void> rewrite_node(Expr& expr);
  SqlResult<void> rewrite_qualified(Expr& expr);
  SqlResult<void> rewrite_subquery(Box<SelectStmt>& select);
  SqlResult<void> rewrite_select_in_scope(SelectStmt& select);
  SqlResult<void> rewrite_derived_table_in_scope(DerivedTable& derived);
  SqlResult<void> rewrite_query_body_in_scope(SelectBody& body);
  SqlResult<std::string> register_source_qualifier(const std::string& name);
  bool rewriting_target() const { return phase_ != Phase::InsertSource; }

  std::string target_;  // the alias, lower case
  std::string table_;   // as written
  Phase phase_;
  std::vector<std::map<std::string, std::string>> scopes_;
  std::set<std::string> source_names_;
  std::set<std::string> reserved_;
  std::size_t counter_ = 0;
  std::size_t edits_ = 0;  // qualified columns rewritten so far
};

// The INSERT's use: with an alias the source, then the DO UPDATE values and WHERE, then
// RETURNING are rewritten; without one, subqueries in DO UPDATE and RETURNING are
// refused ("subqueries in {}").
SqlResult<void> apply_insert_alias(InsertStmt& insert, const std::optional<std::string>& alias);

// UPDATE and DELETE: the same with their own phases; without an alias only RETURNING
// subqueries are refused.
SqlResult<void> apply_update_alias(UpdateStmt& update, const std::optional<std::string>& alias);
SqlResult<void> apply_delete_alias(DeleteStmt& del, const std::optional<std::string>& alias);

}  // namespace keldorn::sql
