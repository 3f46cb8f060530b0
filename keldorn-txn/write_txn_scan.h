// Read-only visits of one named table inside the write transaction, in key order, that
// see the transaction's own uncommitted changes. Entries whose key counts as absent are
// never shown. Inline values are handed over as views of the leaf and charged to the
// read budget; overflow values are read whole first (the chain reader charges them).
//
// - table_for_each loads the whole tree into the transaction's page map first, so the
//   visit itself never touches the buffer pool.
// - table_scan_from loads only the leaves its cursor reaches, into a map of its own
//   dropped when it returns, so a bounded range in a large table does not grow the
//   transaction.
//
// Neither changes a page, the state byte or change_count: every failure, a set
// cancellation flag included, is returned and leaves the transaction usable. Both add
// the entries they stepped over to the calling thread's read scopes on every way out.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "keldorn-txn/sql_hooks.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::txn {

VisitResult<void> table_for_each(WriteTxn& txn, std::string_view table, ForEachVisitor visitor);

// From the first key >= start_key while the visitor answers true.
VisitResult<void> table_scan_from(WriteTxn& txn, std::string_view table,
                                  std::span<const std::uint8_t> start_key, ScanFromVisitor visitor);

}  // namespace keldorn::txn
