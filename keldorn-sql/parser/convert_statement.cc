/*
 * Turns a parsed statement node into the engine's Statement, choosing a branch by the node's type
 * and returning the first refusal it meets as an error value. convert_statement is the entry and
 * runs convert_node, which hands larger nodes to a converter and builds small ones in place.
 * EXPLAIN leads back into convert_statement for the statement it wraps, while a view body is
 * rendered to text and parsed afresh. Node types without a branch end in refuse_statement, whose
 * message carries the rendered SQL.
 */
#include "keldorn-sql/parser/convert_statement.h"

#include <utility>

#include "keldorn-sql/parser/convert_query.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/convert_time_zone.h"
#include "keldorn-sql/parser/names.h"
#include "keldorn-sql/parser/renderer.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {

namespace {

namespace p = parser;

SqlResult<Statement> refuse_statement(const p::Statement& statement) {
  return refuse(fmt::format("statement type: {}", p::render(statement)));
}

// The body is written back to SQL and parsed again, so the stored text and the query checked here
// come from the same string. A plain view keeps the text and uses the parsed form only as a check;
// a materialized view keeps both.
SqlResult<Statement> convert_view(const p::CreateViewStmt& view) {
  std::string name = p::object_name_text(view.name);
  std::string sql = p::render(*view.query);
  ASSIGN_OR_RETURN(auto parsed, parse_statements(sql, true));
  const std::string_view kind = view.materialized ? "matview" : "view";
  if (parsed.size() != 1) {
    return refuse_parse(fmt::format("{} body must be a single SELECT statement", kind));
  }
  // query points into parsed, so parsed has to stay alive until the move below has taken the query
  // out.
  auto* query = parsed.front().get_if<SelectQuery>();
  if (!query) return refuse_parse(fmt::format("{} body must be a SELECT statement", kind));
  if (view.materialized) {
    return Statement{CreateMatviewStmt{std::move(name), std::move(sql), std::move(*query), true,
                                       view.if_not_exists}};
  }
  return Statement{CreateViewStmt{std::move(name), std::move(sql), lowered(view.columns),
                                  view.or_replace, view.if_not_exists}};
}

// whole is the statement that holds drop; it is needed only to render the refusal of an object
// type with no case here.
SqlResult<Statement> convert_drop(const p::DropStmt& drop, const p::Statement& whole) {
  // Demands exactly one name, so an empty list gets the same refusal as a longer one: DROP TABLE
  // a, b yields "multi-table DROP".
  auto one = [&](std::string_view multi) -> SqlResult<std::string> {
    if (drop.names.size() != 1) return refuse(std::string(multi));
    return p::object_name_text(drop.names.front());
  };
  switch (drop.object_type) {
    case p::ObjectType::Table: {
      ASSIGN_OR_RETURN(auto name, one("multi-table DROP"));
      return Statement{DropTableStmt{std::move(name), drop.if_exists}};
    }
    case p::ObjectType::View: {
      ASSIGN_OR_RETURN(auto name, one("multi-view DROP"));
      return Statement{DropViewStmt{std::move(name), drop.if_exists}};
    }
    case p::ObjectType::MaterializedView: {
      ASSIGN_OR_RETURN(auto name, one("multi-matview DROP"));
      return Statement{
          DropMatviewStmt{std::move(name), drop.if_exists, drop.cascade.value_or(false)}};
    }
    case p::ObjectType::Index: {
      ASSIGN_OR_RETURN(auto name, one("multi-index DROP"));
      return Statement{DropIndexStmt{std::move(name), drop.if_exists}};
    }
    default:
      return refuse_statement(whole);
  }
}

SqlResult<Statement> convert_explain(const p::ExplainStmt& explain) {
  if (explain.verbose) return refuse("EXPLAIN VERBOSE");
  if (explain.query_plan) return refuse("EXPLAIN QUERY PLAN");
  if (explain.estimate) return refuse("EXPLAIN ESTIMATE");
  if (explain.format) {
    return refuse(fmt::format("EXPLAIN FORMAT{}{}", explain.format_assignment ? "=" : " ",
                              p::render(*explain.format)));
  }
  // The plain ANALYZE flag is the starting value and an ANALYZE option in the list replaces it, so
  // an option of off leaves analyze false even when the flag was set.
  bool analyze = explain.analyze;
  if (explain.options) {
    bool seen = false;
    for (const auto& option : *explain.options) {
      if (lower(option.name.value) != "analyze") {
        return refuse(fmt::format("EXPLAIN option {}", option.name.value));
      }
      // A repeated option is refused even when both values agree. The test comes before the value
      // is read, so a bad second value is still reported as a repetition.
      if (seen) return refuse_parse("EXPLAIN option ANALYZE was specified more than once");
      seen = true;
      ASSIGN_OR_RETURN(auto value, explain_option_bool(option.name.value, option.value.get()));
      analyze = value;
    }
  }
  // The wrapped statement takes the full path again, so what is refused on its own is refused
  // under EXPLAIN too.
  ASSIGN_OR_RETURN(auto inner, convert_statement(*explain.statement));
  return Statement{Statement::Explain{Box<Statement>(std::move(inner)), analyze}};
}

// statement is kept at hand beside the visited node n because refusals render the whole statement.
// A node type added to the variant falls into the last branch until it gets its own.
SqlResult<Statement> convert_node(const p::Statement& statement) {
  return std::visit(
      [&](const auto& n) -> SqlResult<Statement> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Box<p::Query>>) {
          ASSIGN_OR_RETURN(auto query, convert_query_statement(*n));
          return Statement{std::move(query)};
        } else if constexpr (std::is_same_v<T, Box<p::InsertStmt>>) {
          return convert_insert(*n);
        } else if constexpr (std::is_same_v<T, Box<p::UpdateStmt>>) {
          return convert_update(*n);
        } else if constexpr (std::is_same_v<T, p::DeleteStmt>) {
          return convert_delete(n);
        } else if constexpr (std::is_same_v<T, p::CreateTableStmt>) {
          return convert_create_table(n);
        } else if constexpr (std::is_same_v<T, p::CreateIndexStmt>) {
          return convert_create_index(n);
        } else if constexpr (std::is_same_v<T, p::AlterTableStmt>) {
          return convert_alter_table(n);
        } else if constexpr (std::is_same_v<T, p::CreateTriggerStmt>) {
          return convert_create_trigger(n);
        } else if constexpr (std::is_same_v<T, p::CreateViewStmt>) {
          return convert_view(n);
        } else if constexpr (std::is_same_v<T, p::DropStmt>) {
          return convert_drop(n, statement);
        } else if constexpr (std::is_same_v<T, p::DropTriggerStmt>) {
          DropTriggerStmt out{p::object_name_text(n.name), std::nullopt, n.if_exists};
          if (n.table) out.table = p::object_name_text(*n.table);
          return Statement{std::move(out)};
        } else if constexpr (std::is_same_v<T, p::TruncateStmt>) {
          // Only a cascade that is set and true is refused; unset and false both pass.
          if (n.cascade.value_or(false)) return refuse("TRUNCATE CASCADE");
          if (n.if_exists) return refuse("TRUNCATE IF EXISTS");
          if (n.partition) return refuse("TRUNCATE PARTITION");
          if (n.on_cluster) return refuse("TRUNCATE ON CLUSTER");
          if (n.tables.empty()) return refuse_parse("TRUNCATE requires at least one table");
          TruncateStmt out;
          for (const auto& table : n.tables) out.tables.push_back(p::object_name_text(table));
          return Statement{std::move(out)};
        } else if constexpr (std::is_same_v<T, p::StartTransactionStmt>) {
          // The last access mode in the list wins: READ ONLY followed by READ WRITE gives
          // ReadWrite, and a list with neither stays Default.
          AccessMode mode = AccessMode::Default;
          for (auto m : n.modes) {
            if (m == p::TransactionModeKind::ReadOnly) mode = AccessMode::ReadOnly;
            if (m == p::TransactionModeKind::ReadWrite) mode = AccessMode::ReadWrite;
          }
          return Statement{Statement::Begin{mode}};
        } else if constexpr (std::is_same_v<T, p::CommitStmt>) {
          if (n.chain) return refuse("COMMIT AND CHAIN");
          return Statement{Statement::Commit{}};
        } else if constexpr (std::is_same_v<T, p::RollbackStmt>) {
          if (n.chain) return refuse("ROLLBACK AND CHAIN");
          // The name is folded to lower case just as for SAVEPOINT and RELEASE, so ROLLBACK TO Sp1
          // carries the same sp1 as SAVEPOINT SP1.
          if (n.savepoint) return Statement{Statement::RollbackTo{lower(n.savepoint->value)}};
          return Statement{Statement::Rollback{}};
        } else if constexpr (std::is_same_v<T, p::SavepointStmt>) {
          return Statement{Statement::Savepoint{lower(n.name.value)}};
        } else if constexpr (std::is_same_v<T, p::ReleaseSavepointStmt>) {
          return Statement{Statement::ReleaseSavepoint{lower(n.name.value)}};
        } else if constexpr (std::is_same_v<T, p::SetTimeZoneStmt>) {
          ASSIGN_OR_RETURN(auto zone, convert_time_zone_value(n.value));
          return Statement{
              Statement::SetTimezone{std::move(zone), n.modifier == p::SetModifier::Local}};
        } else if constexpr (std::is_same_v<T, p::SetVariableStmt>) {
          std::string name = p::object_name_text(n.variable);
          // timezone, in any letter case, is the one variable accepted; setting another name is
          // refused as a statement type.
          if (name.size() != 8 || !ascii_iequals(name, "timezone"))
            return refuse_statement(statement);
          if (n.values.size() != 1) return refuse_parse("SET TIMEZONE expects exactly one value");
          ASSIGN_OR_RETURN(auto zone, convert_time_zone_value(n.values.front()));
          return Statement{
              Statement::SetTimezone{std::move(zone), n.modifier == p::SetModifier::Local}};
        } else if constexpr (std::is_same_v<T, p::ExplainStmt>) {
          return convert_explain(n);
        } else {
          return refuse_statement(statement);
        }
      },
      statement.node);
}

}  // namespace

SqlResult<bool> explain_option_bool(std::string_view name, const parser::Expr* value) {
  if (!value) return true;
  std::string text;
  if (const auto* literal = std::get_if<p::Literal>(&value->node)) {
    // Numbers are compared as text, so 1 and 0 are settled here, while 2 or 01 matches none of the
    // words below and is refused.
    if (literal->kind == p::LiteralKind::Number && literal->text == "1") return true;
    if (literal->kind == p::LiteralKind::Number && literal->text == "0") return false;
    if (literal->kind == p::LiteralKind::Boolean) return ascii_iequals(literal->text, "TRUE");
    text = p::render(*literal);
  } else if (const auto* id = std::get_if<p::Identifier>(&value->node)) {
    text = id->ident.value;
  } else {
    text = p::render(*value);
  }
  // Folding goes into a separate string so that the error can show the value in its own letter
  // case.
  std::string folded = lower(text);
  if (folded == "on" || folded == "yes" || folded == "true") return true;
  if (folded == "off" || folded == "no" || folded == "false") return false;
  return refuse_parse(fmt::format("EXPLAIN option {} expects a boolean, got {}", name, text));
}

// EXPLAIN recurses through here, so every nesting level passes with_stack_headroom before its node
// is visited.
SqlResult<Statement> convert_statement(const parser::Statement& statement) {
  return platform::with_stack_headroom([&] { return convert_node(statement); });
}

}  // namespace keldorn::sql
