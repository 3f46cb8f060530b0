// The subqueries of one statement that are answered per row: each moved out of its
// expression into a numbered slot (slot k stands for input index base + k), with the
// outer positions it reads (its captures), a cache of materialised forms by captured
// values, and, for volatile ones, one value per row of the statement. Lives for one
// execution of one statement.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/correlated/correlation_scope.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

class KeyedScalarRead;
class KeyedSlotLookup;
class TableReader;
struct OuterSource;

// The subquery sees each captured value as it is, so one materialised form serves only
// values of the same kind and representation: Integer 2 and Real 2.0, -0.0 and +0.0,
// 'a' and 'A' under NOCASE each get their own. Equal representations hash alike.
struct CapturedValuesHash {
  std::size_t operator()(const std::vector<Value>& values) const noexcept;
};
struct CapturedValuesEqual {
  bool operator()(const std::vector<Value>& a, const std::vector<Value>& b) const noexcept;
};

struct SubquerySlot {
  bool cache_enabled = true;
  std::unordered_map<std::vector<Value>, std::shared_ptr<const Expr>, CapturedValuesHash,
                     CapturedValuesEqual>
      cache;
  // The subquery-bearing node with its outer references unbound; a scalar subquery
  // around the SELECT for an array capture.
  Expr expr;
  std::vector<std::size_t> captures;
  // One entry per row identity, plus one for the empty group.
  std::vector<std::optional<Value>> row_values;
  bool is_array_capture = false;
  bool per_row = false;
  // A scalar subquery reading one row by primary key is answered by a point read planned
  // at its first evaluation (null for every other shape).
  std::shared_ptr<const KeyedScalarRead> keyed_read;
  bool keyed_read_prepared = false;
  // A correlated scalar subquery, EXISTS or IN of a WHERE judged on every row may be
  // answered from one keyed read of its inner table, built at its first evaluation (null
  // when it cannot be).
  std::shared_ptr<const KeyedSlotLookup> keyed_lookup;
  bool keyed_lookup_prepared = false;
};

struct SubquerySlots {
  std::vector<SubquerySlot> slots;
  const Catalog* catalog = nullptr;
  const CteScope* ctes = nullptr;
  CorrelationScope scope;
  const buffer::CancelFlag* cancel = nullptr;
  std::size_t base = 0;
  // Where the subqueries read, when a point read may answer them directly.
  const TableReader* reader = nullptr;
  // The one table whose rows a WHERE judges in order, each whole: set when its correlated
  // subqueries may be answered from keyed reads of their inner tables.
  const OuterSource* keyed_outer = nullptr;
};

}  // namespace keldorn::sql
