// The top-level [NOT] EXISTS and [NOT] IN conjuncts of a one-table SELECT's WHERE that
// become lookups built once from their inner table (tied to the outer row by
// `inner column = outer column` equalities), and the test of one outer row against all
// of them. The test needs of the row only the columns its probes read: the correlation
// keys' outer columns and those an IN's left operand reads (`key_columns`). The rest is
// asked for, once, only when an EXISTS whose subquery has conjuncts beyond its keys
// finds candidates, so a row decoded from its stored entry is completed only when a
// probe needs it or the row passes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/correlated/correlation_keys.h"
#include "keldorn-sql/executor/correlated/decorrelated_lookups.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-txn/sql_hooks.h"

namespace keldorn::sql {

// What a test of a WHERE conjunct against the outer table reads: where the inner reads
// run, the WITH entries in scope, and the outer table with its column map; borrowed.
struct ConjunctScope {
  const LookupContext& ctx;
  const CteScope& ctes;
  const OuterSource& outer;
  const ColumnMap& outer_columns;
};

struct ExistsProbe {
  ExistsLookup lookup;
  std::vector<std::size_t> key_positions;  // outer positions, in key order
  bool negated = false;
};

struct InProbe {
  InLookup lookup;
  std::vector<std::size_t> key_positions;
  Expr left;
  bool negated = false;
};

using WhereProbe = std::variant<ExistsProbe, InProbe>;

// A WHERE clause's conjuncts sorted into probes and the rest, each list in conjunct order.
struct WhereProbes {
  std::vector<WhereProbe> probes;
  // Copies of the conjuncts that became no probe.
  std::vector<Expr> residual;
  // For each conjunct in order, whether it is the next of `probes` or of `residual`.
  std::vector<bool> conjunct_is_probe;
  // The distinct outer positions the probes read first (keys, IN left operands), sorted.
  std::vector<std::size_t> key_columns;

  bool empty() const { return probes.empty(); }
};

// The probe one conjunct becomes, or none; an inner source that fails to resolve or a
// lookup that fails to build is an error (the conjunct does not fall back).
SqlResult<std::optional<WhereProbe>> probe_of_conjunct(const ConjunctScope& c,
                                                       const Expr& conjunct);

// Builds the probes of every conjunct, in order; the first error ends it.
SqlResult<WhereProbes> classify_where_probes(const LookupContext& ctx, const CteScope& ctes,
                                             const Expr& where, const OuterSource& outer,
                                             const ColumnMap& outer_columns);

// One outer row as the probes see it: `values` holds at least the key_columns (full
// width, the other positions unread until `whole`); `complete` fills the rest in place
// and hands the whole row back.
struct ProbedRow {
  std::span<const Value> values;
  bool whole = false;
  txn::FunctionRef<SqlResult<std::span<const Value>>()> complete;
};

// Whether the row passes the probe. `key_buffer` holds an IN probe's keys and value
// between rows.
SqlResult<bool> row_passes_probe(const WhereProbe& probe, const ColumnMap& outer_columns,
                                 const OuterSource& outer, ProbedRow& row,
                                 std::vector<Value>& key_buffer, const buffer::CancelFlag* cancel);

// Whether the row passes every probe, tried up to the first that rejects it: the EXISTS
// probes in conjunct order, then the IN probes in conjunct order, so an IN's left
// operand is evaluated only on a row every EXISTS kept.
SqlResult<bool> row_passes_probes(const WhereProbes& probes, const ColumnMap& outer_columns,
                                  const OuterSource& outer, ProbedRow& row,
                                  std::vector<Value>& key_buffer, const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
