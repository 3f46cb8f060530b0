// One key of a named table, read and written in one call.
//
// - locate_write_position: where the key's value would be written; without a descent
//   when the value stays inline and the key sorts after the table's cached right-most
//   leaf (the append position, which always means the key is absent).
// - table_update_with: reads the stored value into a buffer, lets the visitor rewrite
//   it (length included) and writes the result back at the position found by the one
//   descent. An inline value is read into the caller's scratch buffer, so repeated
//   calls allocate nothing for small values. Answers false, without calling the
//   visitor, when the key is absent; what the statement reports for the row the
//   visitor keeps itself.
// - table_insert_or_get: inserts the key unless it holds a live value; then writes
//   nothing and answers a copy of the stored value.
//
// Failures before the write (limits, open, descent, reading the stored value, the
// visitor's own failure, the size check after it) leave the transaction live; failures
// of the write poison it by kind (0 Interrupted, 1 TxnIdExhausted, 2 any other), and
// in table_insert_or_get so does a failure to read the stored value it answers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "keldorn-txn/sql_hooks.h"
#include "keldorn-txn/write_txn.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::txn {

StorageResult<WritePosition> locate_write_position(OpenTable& table, WriteTxn& txn,
                                                   std::span<const std::uint8_t> key,
                                                   std::uint64_t value_length);

// True when the key was present and its rewritten value is stored.
VisitResult<bool> table_update_with(WriteTxn& txn, std::string_view table,
                                    std::span<const std::uint8_t> key,
                                    std::vector<std::uint8_t>& scratch, UpdateWithVisitor visitor);

// table_update_with for a visitor that answers what the statement reports for the row
// (called as visitor(value) -> VisitorAnswer<R>): that answer, handed back unchanged,
// or none when the key is absent.
template <class R, class F>
VisitResult<std::optional<R>> table_update_returning(WriteTxn& txn, std::string_view table,
                                                     std::span<const std::uint8_t> key,
                                                     std::vector<std::uint8_t>& scratch,
                                                     F&& visitor) {
  std::optional<R> answer;
  auto keep = [&](std::vector<std::uint8_t>& value) -> VisitorAnswer<void> {
    VisitorAnswer<R> r = visitor(value);
    if (!r) return std::unexpected(r.error());
    answer.emplace(std::move(*r));
    return {};
  };
  auto written = table_update_with(txn, table, key, scratch, keep);
  if (!written) return std::unexpected(std::move(written.error()));
  if (!*written) return std::optional<R>();
  return answer;
}

// None when the key was inserted; else the stored value, the table unchanged.
StorageResult<std::optional<std::vector<std::uint8_t>>> table_insert_or_get(
    WriteTxn& txn, std::string_view table, std::span<const std::uint8_t> key,
    std::span<const std::uint8_t> value);

}  // namespace keldorn::txn
