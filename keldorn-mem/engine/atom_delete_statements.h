// The five statements that delete a set of atoms of one region together with every row
// of the memory schema that names them: idempotency bindings, similarity policies,
// similarity edges, graph edges, then the atoms themselves. Ids a caller was given are
// checked: each dependent row is found through the atoms table restricted to the region
// ($1), so an id of another region deletes nothing anywhere, and the atoms table comes
// last so the subqueries still see the atoms. Ids the caller read from the region's own
// rows under the engine's write lock stand for those rows as they are, which spares
// every dependent delete the region's atoms read again. Two ways to run them on the caller's
// connection: statement by statement in the caller's transaction (cancellable), or as one batch in
// a write transaction of its own that nothing can cancel. The ids are bound as one integer array
// (`= ANY`), so the texts are the same for every call and each statement tests them through one
// hashed set.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {

inline constexpr std::size_t kAtomDeleteStatementCount = 5;

// Where the ids of a delete come from.
enum class AtomIds {
  // Given by a caller: any of them may name no atom of the region.
  Unchecked,
  // Read from the region's atoms under the write lock still held.
  RegionRows,
};

// Over unchecked ids the statements take the region as $1 and the ids as $2; over the
// region's rows, the ids as $1.
std::array<std::string, kAtomDeleteStatementCount> atom_delete_statements(
    std::string_view atoms_table, AtomIds ids = AtomIds::Unchecked);

// The ids among `ids` that name atoms of the region, in key order.
MemoryResult<std::vector<std::int64_t>> region_atom_ids(sql::Connection& conn,
                                                        std::int64_t region_id,
                                                        std::string_view atoms_table,
                                                        std::span<const std::int64_t> ids);

// Both give the rows deleted from the atoms table. Statement by statement, unchecked
// ids are first narrowed to the region's rows by one read.
MemoryResult<std::uint64_t> delete_atoms_with_dependents(sql::Connection& conn,
                                                         std::int64_t region_id,
                                                         std::string_view atoms_table,
                                                         std::span<const std::int64_t> ids,
                                                         AtomIds source = AtomIds::Unchecked);
MemoryResult<std::uint64_t> delete_atoms_uncancellable(sql::Connection& conn,
                                                       std::int64_t region_id,
                                                       std::string_view atoms_table,
                                                       std::span<const std::int64_t> ids,
                                                       AtomIds source = AtomIds::Unchecked);

// The statements in order in one write transaction nothing can cancel.
MemoryResult<std::vector<sql::ExecutionResult>> run_uncancelled_statements(
    sql::Connection& conn, std::span<const sql::BatchItem> statements);

}  // namespace keldorn::mem
