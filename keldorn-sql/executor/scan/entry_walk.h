// The key-ordered entry walks a scan runs over one tree, on a read snapshot or inside a
// write transaction alike: from the first key at or after a start key, while the
// visitor answers true. Each entry is counted, read budget and cancellation are
// honoured (the flag before a tree is opened and at every entry), overflow values are
// read whole, and entries that count as absent are never shown. The count is added to
// the read scopes on every way out. A visitor's own error is returned as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-txn/sql_hooks.h"

namespace keldorn::sql {

// True to go on, false to end the walk with success.
using EntryVisitor = txn::FunctionRef<SqlResult<bool>(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> value)>;

SqlResult<void> walk_entries_from(const TableReadContext& from, std::string_view tree,
                                  std::span<const std::uint8_t> start_key, EntryVisitor visitor);

// The value stored under the key, or none.
SqlResult<std::optional<std::vector<std::uint8_t>>> get_entry(const TableReadContext& from,
                                                              std::string_view tree,
                                                              std::span<const std::uint8_t> key);

// get_entry for a caller that only reads the bytes: an inline value is lent from its
// page, valid while the snapshot lives or, inside a write transaction, until its next
// change; anything else is read into `scratch` and valid until `scratch` changes.
SqlResult<std::optional<std::span<const std::uint8_t>>> read_entry(
    const TableReadContext& from, std::string_view tree, std::span<const std::uint8_t> key,
    std::vector<std::uint8_t>& scratch);

// True to go on, false to end with success. The value is valid during the call.
using KeyedEntryVisitor = txn::FunctionRef<SqlResult<bool>(
    std::size_t index, std::optional<std::span<const std::uint8_t>> value)>;

// read_entry of each key in turn, the flag read before each; on a snapshot the gets
// share their descent, so keys in ascending order cost little more than one.
SqlResult<void> read_entries(const TableReadContext& from, std::string_view tree,
                             std::span<const std::span<const std::uint8_t>> keys,
                             KeyedEntryVisitor visitor);

}  // namespace keldorn::sql
