/*
 * Guards the session's entry points and passes their work to private steps. A call that runs SQL
 * or reads the catalog first takes a guard over in_use_, held on the stack so that error returns
 * release it too. Under that guard the code calls unguarded methods such as execute_cached,
 * because a second exclusive guard on the same connection would be refused. Read-budget scopes
 * live in a per-thread stack outside any connection, and query and query_shared look there first.
 * open finishes the catalog before a Connection exists, and close ends the session for good.
 */
#include "keldorn-sql/connection/connection.h"

#include <atomic>
#include <utility>

#include "keldorn-sql/connection/insert_literals.h"
#include "keldorn-sql/connection/query_each.h"
#include "keldorn-sql/connection/show_statements.h"
#include "keldorn-sql/executor/ddl/ensure_constraint_indexes.h"
#include "keldorn-sql/executor/helpers/walk_statement_exprs.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/schema/ann_commit.h"
#include "keldorn-sql/schema/catalog_loader.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_refresh.h"
#include "keldorn-sql/schema/temp_cleanup_queue.h"
#include "keldorn-sql/system_tables/register_system_tables.h"
#include "platform/system.h"

namespace keldorn::sql {

namespace {

// Belongs to the thread, not to a connection: a pushed scope governs query calls on whichever
// connection this thread uses until it is popped.
thread_local std::vector<txn::ReadBudgetHandle> read_budget_scopes;

std::atomic<std::uint64_t> connections_opened{0};

// High half: the wall clock's microseconds, wrapped to 32 bits; low half: the
// process-wide open count, so two connections opened in the same microsecond differ.
std::uint64_t next_connection_id() {
  // The clock half repeats after 2^32 microseconds, about 71.6 minutes, so the count half must
  // keep ids apart. Clock 5 and count 2 give 5 * 2^32 + 2 = 21474836482. The cast to 64 bits has
  // to come before the shift, since shifting a 32-bit value by 32 is undefined.
  auto clock = static_cast<std::uint32_t>(platform::wall_clock_micros());
  auto count = static_cast<std::uint32_t>(connections_opened.fetch_add(1));
  return (static_cast<std::uint64_t>(clock) << 32) | count;
}

SqlError reentrant_call() {
  return internal_error("connection used from inside one of its own operations");
}

}  // namespace

SqlError internal_error(std::string_view text) {
  return SqlError::storage(StorageError::internal(std::string(text)));
}

// The use guard: exclusive users set -1, shared users count up; a call that finds the
// guard held the other way is a re-entrant call.
class Connection::UseGuard {
 public:
  // Needs in_use_ at exactly 0, so a running shared call blocks it as well as an exclusive one. A
  // closed connection also yields nullopt, which callers report as the same re-entrant error.
  static std::optional<UseGuard> exclusive(Connection& c) {
    if (c.in_use_ != 0 || c.closed_) return std::nullopt;
    c.in_use_ = -1;
    return UseGuard(c, true);
  }
  // Refused only by an exclusive holder or a closed connection; shared calls may nest, taking
  // in_use_ from 0 to 1 to 2 and back.
  static std::optional<UseGuard> shared(Connection& c) {
    if (c.in_use_ < 0 || c.closed_) return std::nullopt;
    ++c.in_use_;
    return UseGuard(c, false);
  }
  // Nulls the source's pointer so that its destructor releases nothing; otherwise one acquisition
  // would be released twice.
  UseGuard(UseGuard&& other) noexcept
      : c_(std::exchange(other.c_, nullptr)), exclusive_(other.exclusive_) {}
  UseGuard& operator=(UseGuard&&) = delete;
  ~UseGuard() {
    if (c_ == nullptr) return;
    if (exclusive_) {
      c_->in_use_ = 0;
    } else {
      --c_->in_use_;
    }
  }

 private:
  UseGuard(Connection& c, bool exclusive) : c_(&c), exclusive_(exclusive) {}
  Connection* c_;
  bool exclusive_;
};

Connection::Connection(Database& database, const StatementHandlers& handlers, Catalog catalog)
    : database_(database),
      handlers_(handlers),
      catalog_(std::move(catalog)),
      connection_id_(next_connection_id()) {}

Connection::~Connection() {
  close();
}

SqlResult<std::unique_ptr<Connection>> Connection::open(Database& database,
                                                        const StatementHandlers& handlers) {
  run_deferred_temp_drops(database);
  auto snapshot = open_snapshot(database);
  auto loaded = load_catalog(database.extensions(), *snapshot, snapshot->generation());
  // The catalog is already loaded, so the snapshot is let go here, ahead of both the error return
  // and any write transaction.
  snapshot.reset();
  if (!loaded) return std::unexpected(loaded.error());
  Catalog catalog = std::move(*loaded);
  register_system_tables(catalog);
  // A write transaction is opened only when the loaded catalog has a pending index table;
  // otherwise opening the connection writes nothing here.
  if (catalog.pending_pk_index_table || catalog.pending_fk_index_table) {
    auto txn = database.begin_write();
    if (!txn) return std::unexpected(SqlError::storage(txn.error()));
    auto repaired = refresh_catalog_for_write(catalog, database, *txn);
    if (!repaired) {
      txn::drop_write_txn(std::move(*txn));
      return std::unexpected(repaired.error());
    }
    // Success with an empty optional means there is nothing to commit, so the transaction is
    // dropped. A filled one holds the saved catalog that is put back if the commit fails.
    if (!*repaired) {
      txn::drop_write_txn(std::move(*txn));
    } else {
      auto committed = commit_with_ann_bookkeeping(catalog, std::move(*txn));
      if (!committed) {
        (void)restore_catalog(catalog, std::move(**repaired));
        return std::unexpected(committed.error());
      }
    }
  }
  return std::unique_ptr<Connection>(new Connection(database, handlers, std::move(catalog)));
}

void Connection::close() {
  // Does nothing on a second call, or while a guard is held, in which case the connection stays
  // open.
  if (closed_ || in_use_ != 0) return;
  closed_ = true;
  std::vector<std::string> temp = std::exchange(temp_tables_, {});
  // The open transaction ends before the temp-table drops run, and the names were moved out first,
  // so temp_tables_ is already empty.
  open_transaction_.clear();
  // Queues the names (none is fine), runs the drops and releases the queue.
  queue_temp_table_drops(database_, temp);
  savepoints_.clear();
  transaction_zones_.reset();
  transaction_clock_.reset();
}

SqlResult<ExecutionResult> Connection::execute(std::string_view sql,
                                               std::span<const Value> params) {
  auto guard = UseGuard::exclusive(*this);
  if (!guard) return std::unexpected(reentrant_call());
  return execute_cached(sql, params);
}

SqlResult<std::optional<std::uint64_t>> Connection::insert_sets_apart(
    std::string_view sql, std::span<const std::span<const Value>> param_sets,
    const LentThreads& lent, const PrepareSets& prepare) {
  auto guard = UseGuard::exclusive(*this);
  if (!guard) return std::unexpected(reentrant_call());
  return run_sets_apart(sql, param_sets, lent, prepare);
}

SqlResult<QueryResult> Connection::query(std::string_view sql, std::span<const Value> params) {
  if (!read_budget_scopes.empty()) {
    // The handle is copied because a later push may reallocate the vector and leave a reference
    // into it dangling.
    txn::ReadBudgetHandle budget = read_budget_scopes.back();
    auto guard = UseGuard::exclusive(*this);
    if (!guard) return std::unexpected(reentrant_call());
    return bounded_query(sql, params, budget);
  }
  auto guard = UseGuard::exclusive(*this);
  if (!guard) return std::unexpected(reentrant_call());
  auto result = execute_cached(sql, params);
  if (!result) return std::unexpected(result.error());
  return as_query_result(std::move(*result));
}

SqlResult<std::shared_ptr<const QueryResult>> Connection::query_shared(
    std::string_view sql, std::span<const Value> params) {
  if (!read_budget_scopes.empty()) {
    // query takes the exclusive guard itself, so this path must call it before any guard is held
    // here.
    auto rows = query(sql, params);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return std::make_shared<const QueryResult>(std::move(*rows));
  }
  auto guard = UseGuard::exclusive(*this);
  if (!guard) return std::unexpected(reentrant_call());
  std::shared_ptr<const QueryResult> lent;
  // Points at a local, so it is cleared straight after the run, before the error check, and no
  // return leaves the connection with a dangling address.
  lent_result_ = &lent;
  auto result = execute_cached(sql, params);
  lent_result_ = nullptr;
  if (!result) return std::unexpected(result.error());
  // Only the compiled run of this statement lends, and it answers Ok: rows of any other
  // kind are this statement's own.
  if (lent && std::holds_alternative<ExecutionResult::Ok>(result->node)) return lent;
  return std::make_shared<const QueryResult>(as_query_result(std::move(*result)));
}

SqlResult<ExecutionResult> Connection::execute_sql(std::string_view sql) {
  auto guard = UseGuard::exclusive(*this);
  if (!guard) return std::unexpected(reentrant_call());
  // SHOW is tried first, then literal extraction, and text that fits neither runs as written with
  // no parameters. The original text goes along with the rewritten INSERT.
  if (auto show = rewrite_show_statement(sql)) return execute_cached(show->sql, show->params);
  if (auto literals = extract_insert_literals(sql)) {
    return execute_insert_literals(sql, std::move(literals->rewritten_sql),
                                   std::move(literals->values));
  }
  return execute_cached(sql, {});
}

SqlResult<ExecutionResult> Connection::execute_statement(const Statement& statement) {
  auto guard = UseGuard::exclusive(*this);
  if (!guard) return std::unexpected(reentrant_call());
  return run_statement(statement, {});
}

// Every item is parsed and checked before the first one runs, so a SELECT in third place means the
// two INSERTs before it never start. An open transaction is refused up front.
SqlResult<std::vector<ExecutionResult>> Connection::execute_uncancelled_batch(
    std::span<const BatchItem> items) {
  auto guard = UseGuard::exclusive(*this);
  if (!guard) return std::unexpected(reentrant_call());
  if (!open_transaction_.empty()) return std::unexpected(SqlError::transaction_already_active());
  run_deferred_temp_drops(database_);
  std::vector<std::shared_ptr<const Statement>> prepared;
  prepared.reserve(items.size());
  for (const auto& item : items) {
    auto parsed = parse_statement(item.sql, false);
    if (!parsed) return std::unexpected(parsed.error());
    std::uint64_t count = statement_parameter_count(*parsed);
    // Checked ahead of the statement kind, so a SELECT with a wrong count reports the mismatch.
    // Two placeholders given three values yield parameter_count_mismatch(2, 3).
    if (count != item.params.size()) {
      return std::unexpected(SqlError::parameter_count_mismatch(count, item.params.size()));
    }
    auto kind = parsed->kind();
    if (kind != Statement::Kind::Insert && kind != Statement::Kind::Update &&
        kind != Statement::Kind::Delete) {
      return std::unexpected(SqlError::unsupported(
          "uncancelled recovery execution accepts only INSERT, UPDATE, or DELETE"));
    }
    prepared.push_back(std::make_shared<const Statement>(std::move(*parsed)));
  }
  // An empty batch succeeds with no results and never reaches run_uncancelled_batch.
  if (prepared.empty()) return std::vector<ExecutionResult>{};
  return run_uncancelled_batch(prepared, items);
}

SqlResult<std::vector<std::string>> Connection::table_names() {
  auto guard = UseGuard::shared(*this);
  if (!guard) return std::unexpected(reentrant_call());
  std::vector<std::string> names;
  names.reserve(catalog_.tables.size());
  for (const auto& [name, schema] : catalog_.tables) {
    // Another connection's TEMP tables stay private to it.
    if (table_visible(catalog_, name)) names.push_back(name);
  }
  return names;
}

SqlResult<std::optional<TableSchema>> Connection::table_schema(std::string_view name) {
  auto guard = UseGuard::shared(*this);
  if (!guard) return std::unexpected(reentrant_call());
  const TableSchema* found = get_table_ci(catalog_, name);
  // An unknown name is a success holding an empty optional, while an error means the guard was
  // refused. A found schema is copied, so later catalog changes do not reach the caller's value.
  if (found == nullptr) return std::optional<TableSchema>{};
  return std::optional<TableSchema>(*found);
}

// The pointer leads into the thread's vector, so it must not be kept across a push or pop; null
// means no scope is active.
const txn::ReadBudgetHandle* innermost_read_budget_scope() {
  return read_budget_scopes.empty() ? nullptr : &read_budget_scopes.back();
}

void Connection::push_read_budget_scope(txn::ReadBudgetHandle budget) {
  read_budget_scopes.push_back(std::move(budget));
}

SqlResult<void> Connection::pop_read_budget_scope() {
  // An unmatched pop becomes an error here, since pop_back on an empty vector is undefined.
  if (read_budget_scopes.empty()) {
    return std::unexpected(internal_error("read-budget scope stack remains balanced"));
  }
  read_budget_scopes.pop_back();
  return {};
}

}  // namespace keldorn::sql
