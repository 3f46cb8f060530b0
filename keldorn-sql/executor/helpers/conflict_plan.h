// An ON CONFLICT clause resolved once against the target table: which uniqueness
// constraint it names (the primary key, a UNIQUE index, or any for a bare DO NOTHING),
// the DO UPDATE assignments by column position with the optional WHERE, and, when the
// update only moves INTEGER counters by constants on a table with nothing else to
// keep, the counter list that lets the stored row be patched where it lies. The plan
// is read-only after resolution and may be shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

struct ResolvedTarget {
  enum class Kind : std::uint8_t { PrimaryKey, UniqueIndex, AnyConstraint };
  Kind kind = Kind::AnyConstraint;
  std::size_t index = 0;  // UniqueIndex only: the position in the table's index list
};

struct ResolvedAssignment {
  std::size_t column = 0;
  Expr value;
};

struct CounterAssignment {
  enum class Op : std::uint8_t { Plus = 0, Minus = 1 };
  Op op = Op::Plus;
  std::int64_t delta = 0;
  std::size_t column = 0;
  std::uint16_t slot = 0;
};

struct ConflictPlan {
  bool do_update = false;
  ResolvedTarget target;
  std::vector<ResolvedAssignment> assignments;  // DO UPDATE only, in SET order
  std::optional<Expr> where_clause;
  std::optional<std::vector<CounterAssignment>> counters;
};

SqlResult<std::shared_ptr<const ConflictPlan>> resolve_conflict_target(
    const OnConflictClause& clause, const TableSchema& table);

// Same members with the same multiplicities, in any order.
bool same_column_set(std::span<const std::uint16_t> a, std::span<const std::uint16_t> b);

// The counter list, or none when any rule of the in-place path does not hold.
std::optional<std::vector<CounterAssignment>> detect_counter_updates(
    const TableSchema& table, std::span<const ResolvedAssignment> assignments);

}  // namespace keldorn::sql
