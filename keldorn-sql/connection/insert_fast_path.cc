// The literal INSERT fast path: a rewritten single-row INSERT shares one parsed
// statement for every set of literal values; it runs with the literals as parameters
// unless the catalog holds something (an enabled trigger, a stored expression with a
// parameter or subquery) that needs the text as written.
#include <utility>

#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/executor/helpers/has_enabled_triggers.h"
#include "keldorn-sql/executor/helpers/walk_statement_exprs.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/schema/catalog_refresh.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> Connection::execute_insert_literals(std::string_view sql,
                                                               std::string rewritten_sql,
                                                               std::vector<Value> values) {
  auto prepared = compile_cached(rewritten_sql);
  // The text scan cannot see comments: "... -- VALUES (2)" rewrites into a statement
  // whose placeholders are not the values taken out. Such a text runs as written.
  if (!prepared || prepared->statement->kind() != Statement::Kind::Insert ||
      prepared->parameter_count != values.size()) {
    return execute_cached(sql, {});
  }
  auto run = [&] { return run_insert_fast_path(sql, rewritten_sql, prepared->owner, values); };
  if (!open_transaction_.empty()) return run();
  auto copy = open_own_transaction(TransactionChoice::Write);
  if (!copy) return std::unexpected(copy.error());
  return run_autocommit(*prepared->statement, std::move(*copy), run);
}

SqlResult<ExecutionResult> Connection::run_insert_fast_path(
    std::string_view caller_sql, std::string_view rewritten_sql,
    const std::shared_ptr<const Statement>& parsed, std::span<const Value> values) {
  std::uint64_t generation = catalog_.generation;
  bool usable = false;
  StatementCacheEntry* entry = statement_cache_.lookup(rewritten_sql);
  if (entry != nullptr && entry->catalog_generation == generation) {
    if (entry->insert_fast_path == InsertFastPath::Unknown) {
      entry->insert_fast_path =
          has_enabled_triggers(catalog_) ? InsertFastPath::NotUsable : InsertFastPath::Usable;
    }
    usable = entry->insert_fast_path == InsertFastPath::Usable;
  } else {
    // prepare_insert_fast_path: a fresh entry that records the answer.
    auto reparsed = parse_statement(rewritten_sql, false);
    if (!reparsed) return std::unexpected(reparsed.error());
    auto statement = std::make_shared<const Statement>(std::move(*reparsed));
    std::uint64_t count = statement_parameter_count(*statement);
    usable = !has_enabled_triggers(catalog_);
    statement_cache_.insert(
        rewritten_sql,
        StatementCacheEntry{std::move(statement), generation, count, nullptr,
                            usable ? InsertFastPath::Usable : InsertFastPath::NotUsable});
  }
  if (usable) return run_statement(*parsed, values);
  return execute_cached(caller_sql, {});
}

}  // namespace keldorn::sql
