// Changing many stored values of one named table in one call.
//
// - update_value walks the table in key order from a start key and hands every live
//   entry to the visitor, which may rewrite the value's bytes in place (never its
//   length), skip it, or stop the walk. Each leaf the walk enters is copied on write
//   first; an inline value is changed inside the leaf itself, a changed overflow value
//   is written out as a fresh chain and its old chain released. Answers how many
//   entries the visitor answered Changed.
// - update_rows replaces the values of existing keys from a batch sorted by strictly
//   ascending key (not checked), with new values of any length: each is prepared
//   first (inline, or a new chain), then the batch is applied leaf by leaf, then the
//   chains that became garbage are released. Answers the number of pairs given, keys
//   absent from the table included. update_row_views does the same for a batch whose
//   bytes the caller holds (one buffer for many rows, no pair owning its own).
//
// Failures before any page changed leave the transaction live. Once the walk of
// update_value has begun, every failure poisons it (a cancellation with state 0, a
// failed chain write or release by its kind, anything else, the visitor's own failure
// included, with state 2); values already rewritten are not undone. update_rows
// poisons by kind from the moment it allocated a page.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "keldorn-txn/sql_hooks.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::txn {

VisitResult<std::uint64_t> update_value(WriteTxn& txn, std::string_view table,
                                        std::span<const std::uint8_t> start_key,
                                        UpdateValueVisitor visitor);

StorageResult<std::uint64_t> update_rows(WriteTxn& txn, std::string_view table,
                                         std::span<const BatchPair> pairs);

// A pair of update_row_views' batch: the bytes stay the caller's for the call.
struct BatchView {
  std::span<const std::uint8_t> key;
  std::span<const std::uint8_t> value;
};

StorageResult<std::uint64_t> update_row_views(WriteTxn& txn, std::string_view table,
                                              std::span<const BatchView> pairs);

}  // namespace keldorn::txn
