// The literal INSERT fast path: every single-row literal INSERT of one shape shares one
// parsed statement, the parse of the first of them with its literals made parameters;
// it runs with the literals as parameters unless the catalog holds something (an
// enabled trigger, a stored expression with a parameter or subquery) that needs the
// text as written.
#include <utility>

#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/connection/insert_literals.h"
#include "keldorn-sql/executor/helpers/has_enabled_triggers.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/schema/catalog_refresh.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> Connection::execute_insert_literals(std::string_view sql,
                                                               std::string rewritten_sql,
                                                               std::vector<Value> values) {
  // The parse does not depend on the catalog, so an entry of any generation lends it.
  std::shared_ptr<const Statement> shape;
  if (StatementCacheEntry* entry = statement_cache_.lookup(rewritten_sql);
      entry != nullptr && entry->parameter_count == values.size() &&
      entry->statement->kind() == Statement::Kind::Insert) {
    shape = entry->statement;
  }
  if (!shape) {
    // The text as written is what is parsed: the scan cannot see comments, and
    // "... -- VALUES (2)" is a statement whose literals are not the values taken out.
    // Such a text runs as written.
    auto parsed = parse_statement(sql, false);
    if (!parsed) return std::unexpected(parsed.error());
    auto parameterised = parameterise_insert_literals(std::move(*parsed), values);
    if (!parameterised) return execute_cached(sql, {});
    shape = std::make_shared<const Statement>(std::move(*parameterised));
    statement_cache_.insert(rewritten_sql,
                            StatementCacheEntry{shape, catalog_.generation, values.size(), nullptr,
                                                InsertFastPath::Unknown});
  }
  auto run = [&] { return run_insert_fast_path(sql, rewritten_sql, shape, values); };
  if (!open_transaction_.empty()) return run();
  auto copy = open_own_transaction(TransactionChoice::Write);
  if (!copy) return std::unexpected(copy.error());
  return run_autocommit(*shape, std::move(*copy), run);
}

SqlResult<ExecutionResult> Connection::run_insert_fast_path(
    std::string_view caller_sql, std::string_view rewritten_sql,
    const std::shared_ptr<const Statement>& parsed, std::span<const Value> values) {
  std::uint64_t generation = catalog_.generation;
  bool usable = false;
  StatementCacheEntry* entry = statement_cache_.lookup(rewritten_sql);
  if (entry != nullptr && entry->catalog_generation == generation && entry->statement == parsed) {
    if (entry->insert_fast_path == InsertFastPath::Unknown) {
      entry->insert_fast_path =
          has_enabled_triggers(catalog_) ? InsertFastPath::NotUsable : InsertFastPath::Usable;
    }
    usable = entry->insert_fast_path == InsertFastPath::Usable;
  } else {
    // The catalog moved on when the transaction opened: a fresh entry records the answer.
    usable = !has_enabled_triggers(catalog_);
    statement_cache_.insert(
        rewritten_sql,
        StatementCacheEntry{parsed, generation, values.size(), nullptr,
                            usable ? InsertFastPath::Usable : InsertFastPath::NotUsable});
  }
  if (usable) return run_statement(*parsed, values);
  return execute_cached(caller_sql, {});
}

}  // namespace keldorn::sql
