// One row of an INSERT with ON CONFLICT: finds whether it collides with a stored row
// on the primary key or a UNIQUE index and, by the resolved plan, inserts it with its
// index entries, skips it, updates the stored row, or fails. The first collision found
// decides: the probe of the plan's target, then the primary key, then the UNIQUE
// indexes in catalog order. A row taken back after a collision among its index entries
// leaves neither its table entry nor any index entry behind.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-sql/executor/helpers/conflict_update.h"
#include "keldorn-sql/executor/helpers/proposed_row.h"

namespace keldorn::sql {

// `referenced`: some foreign key of another table names this one (the in-place way is
// then closed).
SqlResult<ConflictOutcome> run_do_update(const DoUpdateState& state,
                                         std::span<const std::uint8_t> key, ProposedRow& proposed,
                                         std::span<const Value> key_values);

// The colliding row's encoded primary key in the UNIQUE index at `index`, or none (the
// row is outside a partial index, a key part is NULL, or no entry holds the key).
SqlResult<std::optional<std::vector<std::uint8_t>>> probe_unique_index(
    txn::WriteTxn& txn, const TableSchema& table, std::size_t index, std::span<const Value> row,
    std::span<const Value> key_values, const RowContext& context);

}  // namespace keldorn::sql
