// Deleting one key of a named table inside the write transaction. A run of deletes of
// neighbouring keys is done in the leaf of the previous delete without a descent from
// the root; everything else descends and deletes along the path. A deleted value's
// overflow chain is released with it. Every failure after the table is open poisons
// the transaction.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "keldorn-base/storage_error.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::txn {

// True when the key was present and is removed.
StorageResult<bool> table_delete(WriteTxn& txn, std::string_view table,
                                 std::span<const std::uint8_t> key);

}  // namespace keldorn::txn
