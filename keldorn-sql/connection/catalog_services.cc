/*
 * Committing consumes the write transaction: it is moved into txn::commit, whose failure returns
 * as a storage SqlError and whose success value passes through.
 */
#include "keldorn-sql/connection/catalog_services.h"

#include "keldorn-txn/commit.h"

namespace keldorn::sql {

void run_deferred_temp_drops(Database&) {}

void queue_temp_tables(Database&, std::vector<std::string>) {}

SqlResult<std::uint64_t> commit_with_ann_bookkeeping(txn::WriteTxn txn, Catalog&) {
  auto committed = txn::commit(std::move(txn));
  if (!committed) return std::unexpected(SqlError::storage(committed.error()));
  return *committed;
}

}  // namespace keldorn::sql
