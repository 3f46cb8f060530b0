// Many runs of one compiled single-row INSERT, one per parameter set, with each row made
// apart from its storing: the rows are built, proved and encoded (their keys and stored
// bytes) on the threads a caller lends, touching nothing of the transaction, and then
// stored with their index entries in set order on the calling thread, which stores the
// first rows while the lent threads make the rest. The rows, counts
// and errors are those of the statement run once per set: the first failure in set
// order is the result, and the rows of the sets before it stay written, as they would.
//
// Only a plain INSERT takes this road: VALUES of one row without subqueries into a
// table (not a view) with no foreign keys, no VIRTUAL columns, no CHECK constraint, no
// ON CONFLICT and no RETURNING, in a catalog without enabled triggers, whose values and
// DEFAULTs call nothing that differs from one evaluation to the next (RANDOM,
// CLOCK_TIMESTAMP, STATEMENT_TIMESTAMP; the transaction's clock, which CURRENT_TIMESTAMP
// and NOW read, is one value for every set). Any other runs set by set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "keldorn-sql/executor/write/prepared_insert.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/run_pipeline.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// Threads a caller lends to make the rows (run_pipeline.h).
using LentThreads = txn::LentThreads;

// Called with the parameter sets [begin, end) (their places among the sets given) on the
// thread about to read them, before it does, at most once for every set (a set after a
// failure may never be): for a caller that fills some of a set's values while the
// statement runs, spreading that work over the threads that make the rows. What it
// writes must be those sets' own.
using PrepareSets = std::function<void(std::size_t begin, std::size_t end)>;

// Whether `insert`, prepared as `prepared` against `catalog`, takes this road.
bool inserts_rows_apart(const Catalog& catalog, const InsertStmt& insert,
                        const PreparedInsert& prepared);

// One row of `insert` for each of `param_sets`, made by `lent`'s threads and the calling
// thread and stored in `txn` in set order by the calling thread, each run of rows as soon
// as it is made; the rows inserted. `changes_before_set` is left holding the
// transaction's change count from before the last set stored or failed, against which
// the caller judges a failure as that set's statement alone would be judged. The caller
// has checked inserts_rows_apart and installed the statement's context (its clock and
// zones) on the calling thread, which is carried to the threads that make the rows.
// `prepare`, when given, is called for each run of sets before its rows are made.
SqlResult<std::uint64_t> insert_rows_apart(txn::WriteTxn& txn, Catalog& catalog,
                                           const InsertStmt& insert, const PreparedInsert& prepared,
                                           std::span<const std::span<const Value>> param_sets,
                                           const LentThreads& lent,
                                           std::uint64_t& changes_before_set,
                                           const PrepareSets& prepare = {});

}  // namespace keldorn::sql
