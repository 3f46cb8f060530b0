// The one row of an atom that a payload update reads and rewrites: an atom of the
// region, unexpired and mutable at the update's `now`. Each kind reads its own columns
// of that row and writes its own column back; the row's condition and the rewrite that
// refuses an atom that stopped being live and mutable are the same for both. Runs on
// the caller's connection, in its transaction.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {

// The live, mutable row of `atom_id`, its `columns` selected; no row when there is none.
MemoryResult<sql::QueryResult> select_mutable_atom(sql::Connection& conn, const Region& region,
                                                   std::string_view columns, std::int64_t atom_id,
                                                   std::int64_t now);

// Sets `column` of the atom's live, mutable row to `value` (the column's own cast
// applied through `value_sql`, such as "CAST($1 AS JSONB)"); AtomNotMutable when the
// row is no longer live and mutable.
MemoryResult<void> rewrite_mutable_atom(sql::Connection& conn, const Region& region,
                                        std::string_view name, std::int64_t atom_id,
                                        std::string_view column, std::string_view value_sql,
                                        sql::Value value, std::int64_t now);

}  // namespace keldorn::mem
