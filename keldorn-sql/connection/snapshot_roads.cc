// CREATE INDEX, and REFRESH MATERIALIZED VIEW CONCURRENTLY, outside a transaction: the
// long reading runs on a read snapshot while this connection holds no write
// transaction, so other writers go on meanwhile; then a write transaction of the
// statement's own checks that what was read still holds, writes and commits. CREATE
// INDEX gathers its entries on the snapshot and writes them unless a commit came in
// between; the refresh runs its body there and fails when the view's definition or
// storage schema changed in between.
#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/executor/ddl/create_index.h"
#include "keldorn-sql/executor/matviews/matview_refresh.h"
#include "keldorn-sql/schema/catalog_markers.h"
#include "keldorn-sql/schema/catalog_refresh.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> Connection::create_index_from_snapshot(const Statement& statement) {
  const CreateIndexStmt& create = *statement.get_if<CreateIndexStmt>();
  auto gathered = [&]() -> SqlResult<SnapshotIndexEntries> {
    auto snapshot = open_snapshot(database_);
    if (auto refreshed = refresh_catalog_for_read(catalog_, database_, *snapshot); !refreshed) {
      return std::unexpected(refreshed.error());
    }
    return handlers_.gather_index_entries(*snapshot, *this, create);
  }();
  if (!gathered) return std::unexpected(std::move(gathered.error()));
  if (between_phases_hook_) between_phases_hook_();
  return autocommit_write(statement, [&](txn::WriteTxn& txn) {
    return handlers_.create_index(txn, *this, create, &*gathered);
  });
}

SqlResult<ExecutionResult> Connection::refresh_from_snapshot(const Statement& statement) {
  const RefreshMatviewStmt& refresh = *statement.get_if<RefreshMatviewStmt>();
  auto prepared = [&]() -> SqlResult<ConcurrentRefresh> {
    auto snapshot = open_snapshot(database_);
    if (auto refreshed = refresh_catalog_for_read(catalog_, database_, *snapshot); !refreshed) {
      return std::unexpected(refreshed.error());
    }
    if (catalog_.legacy_recovery_reason) {
      return std::unexpected(legacy_recovery_error(*catalog_.legacy_recovery_reason));
    }
    auto state = prepare_concurrent_refresh(catalog_, refresh);
    if (!state) return state;
    auto outcome = execute_query(*snapshot, *state->body.get_if<SelectQuery>());
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (auto taken = take_refresh_rows(*state, std::move(*outcome)); !taken) {
      return std::unexpected(std::move(taken.error()));
    }
    return state;
  }();
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (between_phases_hook_) between_phases_hook_();
  return autocommit_write(statement, [&](txn::WriteTxn& txn) {
    return handlers_.refresh_matview_concurrently(txn, *this, *prepared);
  });
}

}  // namespace keldorn::sql
