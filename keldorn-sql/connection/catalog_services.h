// The catalog services the connection calls around each transaction that belong to the
// catalog's shared bookkeeping: the deferred TEMP-table drops and the commit that
// publishes the ANN bookkeeping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/write_txn.h"
#include "keldorn/database.h"

namespace keldorn::sql {

// Drops the TEMP tables closed connections queued; failures leave them queued.
void run_deferred_temp_drops(Database& database);
// Queues a closing connection's TEMP tables for the next deferred drop.
void queue_temp_tables(Database& database, std::vector<std::string> storage_names);

// Commits the transaction and publishes the catalog's ANN bookkeeping with it; the new
// commit generation on success.
SqlResult<std::uint64_t> commit_with_ann_bookkeeping(txn::WriteTxn txn, Catalog& catalog);

}  // namespace keldorn::sql
