// The compiled plan of a SELECT whose FROM is a stored table followed by JOIN clauses
// over stored tables, settled once at compile time against the catalog of that moment
// (a catalog change compiles the statement again) and immutable afterwards: the
// tables' schemas, shared, the columns each source decodes, each clause's key
// equalities, the positions the stages after the joins read and, when the WHERE clause
// fixes the first table's whole primary key by literals or `$n`, that key. Any other
// FROM shape, a `*` select list, a name that more than one joined column answers to, a
// TEMP table and a table whose stored expressions are not deterministic get no plan:
// the statement then runs interpreted, silently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/helpers/join_sources.h"
#include "keldorn-sql/executor/join/encode_key_bounds.h"
#include "keldorn-sql/executor/join/join_projection.h"
#include "keldorn-sql/executor/join/keys/join_keys.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

// One JOIN clause's equalities (its ON condition's, or the WHERE clause's for a clause
// without one): (position in the joined row so far, position in the joined table)
// pairs, one collation byte per pair, and whether the pairs alone decide the match (the
// ON condition holds nothing else).
struct JoinSpec {
  std::vector<JoinKeyPair> key_pairs;
  std::vector<std::uint8_t> key_collations;
  bool keys_decide = true;

  JoinKeySpec key_spec() const { return JoinKeySpec{key_pairs, key_collations, keys_decide}; }
};

struct JoinPlan {
  // The FROM table's name, then each JOIN clause's, ASCII lower case.
  std::vector<std::string> source_names;
  std::vector<std::shared_ptr<const TableSchema>> tables;
  // Per source, the sorted table positions the query reads.
  std::vector<std::vector<std::size_t>> needed_columns;
  std::vector<JoinSpec> join_specs;
  // The joined-row positions the stages after the joins read.
  std::optional<std::vector<std::size_t>> projection;
  // The first table's primary key, one part per key column, in key order.
  std::optional<std::vector<OuterKeyPart>> outer_key;
  // The statement the stages after the joins run when the keys decide WHERE conjuncts
  // for every row: the compiled one without them.
  std::shared_ptr<const SelectStmt> stage_select;

  // Derived from the above once, so a run builds no layout: each source with its
  // qualifier, the whole joined layout, and per JOIN clause the map of the layout up to
  // its table (where an ON condition the keys leave undecided is evaluated; empty for a
  // clause with none, so a long list of cross joins keeps one map, not one per item)
  // and the width left of that table.
  std::vector<JoinSource> sources;
  std::vector<ColumnSchema> columns;
  std::vector<ColumnMap> step_columns;
  std::vector<std::size_t> left_widths;
  // The last step's output picks, from `projection`, and the layout cut to them.
  std::optional<JoinProjection> last_step_output;
  std::vector<ColumnSchema> projected_columns;
};

std::optional<JoinPlan> compile_select_sources(const Catalog& catalog, const SelectStmt& select);

// One part per primary-key column of `sources[0]` from the WHERE clause's ANDed
// equalities `key = literal` or `key = $n` (either order), or none unless every key
// column got exactly one. A column counts as the first table's when qualified by its
// label, or bare and found in no other source; TEXT and INTERVAL key columns only under
// BINARY, whose equal encodings mean equal values.
std::optional<std::vector<OuterKeyPart>> first_table_key_lookup(
    const Expr& where, std::span<const JoinSource> sources);

}  // namespace keldorn::sql
