/*
 * Checks, stores and files triggers, and takes them out again. Creation validates the target, the
 * WHEN text and the body, then looks for a name clash, writes the record through the transaction
 * and only then calls add_trigger. Dropping finds the trigger by name, deletes its record and then
 * edits the list in memory. Both handlers leave the catalog alone when the storage step fails, and
 * each change made to it raises `generation` by one.
 */
#include "keldorn-sql/executor/ddl/trigger_definitions.h"

#include <fmt/format.h>

#include <algorithm>

#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/executor/ddl/trigger_records.h"
#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_writes.h"

namespace keldorn::sql {
namespace {

bool is_body_statement(Statement::Kind kind) {
  using K = Statement::Kind;
  return kind == K::Insert || kind == K::Select || kind == K::Update || kind == K::Delete;
}

}  // namespace

std::optional<FoundTrigger> find_trigger(const Catalog& catalog, std::string_view name) {
  const std::string key = ascii_lower(name);
  // Lists are keyed by target and not by trigger name, so they are searched in turn. The returned
  // pointer leads into the catalog's own vector and holds only until that list changes.
  for (const auto& [target, list] : catalog.triggers) {
    for (const TriggerDef& trigger : list) {
      if (ascii_lower(trigger.name) == key) return FoundTrigger{target, &trigger};
    }
  }
  return std::nullopt;
}

void add_trigger(Catalog& catalog, TriggerDef trigger) {
  std::vector<TriggerDef>& list = catalog.triggers[ascii_lower(trigger.target)];
  list.push_back(std::move(trigger));
  // Names are compared byte by byte without folding, so the order relies on them being stored in
  // lower case, as execute_create_trigger does.
  std::stable_sort(list.begin(), list.end(),
                   [](const TriggerDef& a, const TriggerDef& b) { return a.name < b.name; });
  catalog.generation += 1;
}

SqlResult<ExecutionResult> execute_create_trigger(txn::WriteTxn& txn, Catalog& catalog,
                                                  const CreateTriggerStmt& create) {
  const std::string target_key = ascii_lower(create.target);
  const ViewDef* view = get_view(catalog, target_key);
  const TableSchema* table = get_table_ci(catalog, target_key);
  // INSTEAD OF needs a view and row granularity; other timings need only that the target is a
  // table or a view.
  if (create.timing == TriggerTiming::InsteadOf) {
    if (view == nullptr) {
      return std::unexpected(
          SqlError::unsupported("INSTEAD OF triggers can only be created on views"));
    }
    if (create.granularity == TriggerGranularity::ForEachStatement) {
      return std::unexpected(SqlError::unsupported("INSTEAD OF triggers must be FOR EACH ROW"));
    }
  } else if (view == nullptr && table == nullptr) {
    return std::unexpected(SqlError::table_not_found(create.target));
  }
  if (create.when_sql) {
    // The parsed tree serves only the subquery test; what gets stored is the text. The statement's
    // own `when_expr`, if present, is tested as well.
    auto parsed = parse_expression(*create.when_sql);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (contains_subquery(*parsed) || (create.when_expr && contains_subquery(*create.when_expr))) {
      return std::unexpected(
          SqlError::unsupported("subqueries are not supported in trigger WHEN conditions"));
    }
  }
  for (const Statement& statement : create.body) {
    if (!is_body_statement(statement.kind())) {
      return std::unexpected(SqlError::unsupported(
          fmt::format("trigger body may only contain INSERT/UPDATE/DELETE/SELECT, got: {}",
                      statement_kind_name(statement.kind()))));
    }
  }
  // Comes after the checks above, so IF NOT EXISTS still reports a bad target, WHEN or body even
  // if the trigger is already there.
  if (find_trigger(catalog, create.name)) {
    if (create.if_not_exists) return ExecutionResult::ok();
    return std::unexpected(
        SqlError::unsupported(fmt::format("trigger '{}' already exists", create.name)));
  }
  TriggerDef trigger;
  trigger.name = ascii_lower(create.name);
  trigger.timing = create.timing;
  trigger.events = create.events;
  // A table wins over a view here, and its stored name is used instead of the spelling in the
  // statement.
  trigger.target = table != nullptr ? table->name : target_key;
  trigger.granularity = create.granularity;
  trigger.referencing = create.referencing;
  trigger.when_sql = create.when_sql;
  trigger.body_sql = create.body_sql;
  trigger.enabled = true;
  trigger.created = statement_clock_or_now();
  // Writes from `trigger` before it is moved into the catalog below.
  if (auto stored = put_trigger_definition(txn, trigger); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  add_trigger(catalog, std::move(trigger));
  return ExecutionResult::ok();
}

SqlResult<ExecutionResult> execute_drop_trigger(txn::WriteTxn& txn, Catalog& catalog,
                                                const DropTriggerStmt& drop) {
  auto found = find_trigger(catalog, drop.name);
  if (!found) {
    if (drop.if_exists) return ExecutionResult::ok();
    return std::unexpected(SqlError::unsupported(fmt::format("trigger '{}' not found", drop.name)));
  }
  if (auto deleted = delete_trigger_record(txn, drop.name); !deleted) {
    return std::unexpected(std::move(deleted.error()));
  }
  const std::string key = ascii_lower(drop.name);
  std::vector<TriggerDef>& list = catalog.triggers[found->target];
  // `found->trigger` points to const, so the entry is located again in the mutable list. Once it
  // is erased, that pointer must not be used.
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const TriggerDef& t) { return ascii_lower(t.name) == key; });
  if (it != list.end()) list.erase(it);
  // Leaves no empty list behind under the target; `list` is a dangling reference after this.
  if (list.empty()) catalog.triggers.erase(found->target);
  catalog.generation += 1;
  return ExecutionResult::ok();
}

}  // namespace keldorn::sql
