// Point gets of many keys of one table of a read snapshot, in the order given, that
// share one descent: each get starts from the deepest page of the previous one whose
// bounds hold its key, so keys that lie close together (an ascending run most of all)
// read their shared branches and leaves once instead of once a key. Every page is
// checked as a get from the root would check it, and the table is opened once. The
// leaves of the next few keys are looked up ahead through the branches and their loads
// begun in the buffer pool, so that reading thousands of scattered rows waits for the
// memory of many leaves at once rather than of one after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/sql_hooks.h"

namespace keldorn::txn {

// Key `index`'s value, or none when absent. An inline value is valid while the
// snapshot lives, an overflow value only during the call. True to go on.
using GetManyVisitor = FunctionRef<VisitorAnswer<bool>(
    std::size_t index, std::optional<std::span<const std::uint8_t>> value)>;

// The cancellation flag is read before every key.
VisitResult<void> snapshot_get_many(ReadTxn& snapshot, std::string_view table,
                                    std::span<const std::span<const std::uint8_t>> keys,
                                    GetManyVisitor visitor);

}  // namespace keldorn::txn
