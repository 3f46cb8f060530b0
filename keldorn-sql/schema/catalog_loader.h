// Loading a catalog from the four catalog tables, through a read snapshot or through a
// write transaction (which sees its own uncommitted writes). Every entry is decoded and
// keyed by the lower-cased name inside the record, not by its storage key. A record
// that does not decode fails the whole load with the error of the last bad entry in
// key order; nothing partial is handed out. A missing catalog table counts as empty.
#pragma once

#include <cstdint>

#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// A fresh catalog: generation 0, validated at `commit_generation`, markers computed.
SqlResult<Catalog> load_catalog(SharedExtensions extensions, txn::ReadTxn& snapshot,
                                std::uint64_t commit_generation);

// The same through the write transaction's own view of the tables.
SqlResult<Catalog> load_catalog_in_write(SharedExtensions extensions, txn::WriteTxn& txn,
                                         std::uint64_t commit_generation);

}  // namespace keldorn::sql
