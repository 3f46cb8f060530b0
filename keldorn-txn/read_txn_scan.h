// The visit of one named table of a read snapshot in key order: the cancellation flag
// is read before each entry, each inline value is charged to the snapshot's read budget
// before the visitor sees it, and overflow values are read whole with their payload
// digest checked (the chain reader charges them). Entries whose value counts as absent
// are never shown. TableNotFound when the snapshot has no such table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/sql_hooks.h"

namespace keldorn::txn {

VisitResult<void> snapshot_for_each(ReadTxn& snapshot, std::string_view table,
                                    ForEachVisitor visitor);

// From the first key >= start_key while the visitor answers true, loading only the
// pages the cursor reaches, so a bounded range of a large table reads few pages.
VisitResult<void> snapshot_scan_from(ReadTxn& snapshot, std::string_view table,
                                     std::span<const std::uint8_t> start_key,
                                     ScanFromVisitor visitor);

}  // namespace keldorn::txn
