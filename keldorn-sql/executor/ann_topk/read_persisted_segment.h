// Reading a table's persisted ANN container ("__annseg_" + table name) on a read
// snapshot into a ready cache entry, or explaining why it cannot serve: absent (rebuild
// quietly), refused quietly (another format version, another configuration, another
// index definition, a table changed since), refused with a report (anything damaged),
// or an error that ends the query (cancellation, storage and allocation failures). A
// refusal never changes the database. Runs on the query's thread and holds no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-vector/ann_cache_entry.h"

namespace keldorn::sql {

struct PersistedSegment {
  std::shared_ptr<const vector::AnnCacheEntry> loaded;  // set when usable
  bool refused = false;                                 // a container exists but does not serve
  bool report = false;                                  // refused as damaged
  std::string reason;
};

SqlResult<PersistedSegment> read_persisted_segment(txn::ReadTxn& snapshot, const TableSchema& table,
                                                   const vector::AnnIndexDescriptor& descriptor,
                                                   std::uint64_t built_at);

// The table's root page and the transaction id in that page's header; none when the
// table does not exist.
SqlResult<std::optional<std::pair<std::uint64_t, std::uint64_t>>> read_table_root_stamp(
    txn::ReadTxn& snapshot, std::string_view table);

}  // namespace keldorn::sql
