// table_insert for a run of keys handed over in ascending order, as a sorted batch of
// index postings reaches its tree. Each key is checked and stored as table_insert
// would store it, but a key that falls in the leaf the previous one went to, below that
// leaf's upper bound, is placed there without a descent: a descent is paid once per
// leaf the run touches, plus once around each split. A full leaf that the run has at
// least half a leaf more for, before the leaf's next key, splits right after the run's
// key (btree_split.h), so a run into the middle of a tree fills its leaves. `entry` may be asked
// for entries ahead of the one being stored, and for one more than once; its spans must hold for
// the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "keldorn-base/storage_error.h"
#include "keldorn-page/page.h"
#include "keldorn-txn/sql_hooks.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::txn {

using AscendingEntry = std::pair<std::span<const std::uint8_t>, std::span<const std::uint8_t>>;

// Stores entries 0..count-1, `entry(i)` giving key and value. A key below the one
// before it costs a descent but is stored as table_insert would; an equal key replaces as
// table_insert does. Answers how many keys were new.
// The first failure ends the run with the error table_insert gives for that entry; the
// entries before it stay stored.
StorageResult<std::uint64_t> table_insert_ascending(WriteTxn& txn, std::string_view table,
                                                    std::size_t count,
                                                    FunctionRef<AscendingEntry(std::size_t)> entry);

// A leaf built off the tree (its cells ascending, every key above the table's last, each
// key and value within the limits table_insert checks, the body held by no one else)
// placed at the table's end, as the append split starts a leaf; into an empty table's
// root leaf when it is the first. The page map takes the body and `leaf` is left empty.
// False, with nothing changed, when the table's end cannot take it so: its last leaf is
// not the transaction's own on the append path, or not below the leaf's first key.
StorageResult<bool> table_append_built_leaf(WriteTxn& txn, std::string_view table,
                                            std::shared_ptr<page::PageBody>& leaf);

}  // namespace keldorn::txn
