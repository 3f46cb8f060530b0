// Running a trivial INSERT program: the statement's single row written from the
// program's image and the run's parameters, without evaluating anything. The program
// declines (NotHandled) before it writes anything when a parameter it reads is not an
// INTEGER, and the general INSERT then runs the statement and gives its outcome. Every
// other outcome is the general INSERT's: the same row and index entries, the same
// parent-key probes, DuplicateKey for a key present without ON CONFLICT, nothing for
// DO NOTHING, the counters moved for DO UPDATE.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "keldorn-sql/executor/write/insert_scratch.h"
#include "keldorn-sql/executor/write/trivial_insert_program.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

struct TrivialInsertOutcome {
  enum class Kind : std::uint8_t { Handled, NotHandled };
  Kind kind = Kind::NotHandled;
  std::uint64_t rows_affected = 0;  // Handled only
};

// `table` is the target's name as the catalog stores it (its tree's name).
SqlResult<TrivialInsertOutcome> insert_trivial_fast(txn::WriteTxn& txn, Catalog& catalog,
                                                    const std::string& table,
                                                    const TrivialInsertProgram& program,
                                                    std::span<const Value> params,
                                                    InsertScratch& scratch);

// The DO UPDATE step of a program: the counters moved in the row `row` stored under
// `key`, in place; TableNotFound when the table is gone. On failure `row` is to be
// discarded.
SqlResult<void> counter_update_step(const Catalog& catalog, const std::string& table,
                                    std::span<const std::uint8_t> key,
                                    const TrivialInsertProgram& program,
                                    const buffer::CancelFlag* cancel,
                                    std::vector<std::uint8_t>& row);

}  // namespace keldorn::sql
