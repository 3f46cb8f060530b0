// The set-operation stage of a compiled SELECT: UNION, INTERSECT or EXCEPT, with or
// without ALL, of two plain SELECTs that each project columns of one stored table (no
// WHERE, DISTINCT, grouping or join, and no ORDER BY, LIMIT or OFFSET on the whole). The
// arms' projected rows are read once per commit generation and kept in the statement's
// set-operation cache while they hold at most 16 MiB (charged as the result cache
// charges rows), so a repeated run between two commits reads no table; the set
// operation is then computed over them with the row identity of the interpreted one
// (values equal after folding under each output column's collation, NULL equal to NULL,
// Integer 1 equal to Real 1.0), emitting the arms' own rows. Rows, order and names are
// those of the interpreted set operation.
//
// The first run in a commit generation declines, leaving the run to the interpreted set
// operation, so a statement run once between writes keeps no copy of its arms. A read
// that grows past the limit stops and declines, and so do the later runs of its
// generation; the next generation reads again.
//
// The cache slot's lock is held from the lookup through the whole build and released
// before the set operation is computed; entries are immutable and shared, and a failed
// or interrupted build leaves the slot as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/generation_cache.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/row.h"

namespace keldorn::sql {

struct SetOpArm {
  // Table positions in output order; a position may occur more than once.
  std::vector<std::size_t> positions;
  std::shared_ptr<const TableSchema> table;
  // `positions` sorted, each once: what the read decodes.
  std::vector<std::size_t> decoded;
};

struct CompiledSetOp {
  std::vector<SetOpArm> arms;
  std::vector<std::string> columns;
  // One per output column: 0 BINARY, 1 NOCASE, 2 RTRIM, 3 interval justification.
  std::vector<std::uint8_t> collations;
  bool all = false;
  CompoundOp op = CompoundOp::Union;
};

struct ArmRowsCache {
  // Per arm, its projected rows in the order the table read gave them.
  std::vector<std::vector<Row>> arm_rows;
  std::uint64_t generation = 0;
};

inline constexpr std::size_t kSetOpCacheMaxBytes = std::size_t{16} << 20;

using SetOpCache = GenerationCache<ArmRowsCache>;

// None unless both sides convert to arms of the same width.
std::optional<CompiledSetOp> compile_set_op_plan(const Catalog& catalog,
                                                 const CompoundSelect& compound);

// `from` reads a snapshot. None when this run is the interpreted set operation's.
SqlResult<std::optional<QueryResult>> compiled_select_set_operation(const TableReader& from,
                                                                    const CompiledSetOp& plan,
                                                                    SetOpCache& set_op_cache);

}  // namespace keldorn::sql
