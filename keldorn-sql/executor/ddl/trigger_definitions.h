// CREATE TRIGGER and DROP TRIGGER, and the catalog's trigger lists. A trigger is
// filed under its target (a table's stored name, else a view's lower-cased name) in a
// list kept sorted by name, which is the order its triggers fire in; names are unique
// across the database, ignoring ASCII case. The record in "_triggers" is written or
// deleted first; the catalog changes only as each handler's last step.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> execute_create_trigger(txn::WriteTxn& txn, Catalog& catalog,
                                                  const CreateTriggerStmt& create);
// The name alone identifies the trigger; the table of DROP TRIGGER ... ON is not read.
SqlResult<ExecutionResult> execute_drop_trigger(txn::WriteTxn& txn, Catalog& catalog,
                                                const DropTriggerStmt& drop);

struct FoundTrigger {
  std::string target;  // the key it is filed under
  const TriggerDef* trigger = nullptr;
};

// The trigger of that name over every target, ignoring ASCII case.
std::optional<FoundTrigger> find_trigger(const Catalog& catalog, std::string_view name);

// Files the trigger under its target, keeps the list in name order, and grows the
// catalog's generation.
void add_trigger(Catalog& catalog, TriggerDef trigger);

}  // namespace keldorn::sql
