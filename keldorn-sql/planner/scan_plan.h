// How one table's rows are reached for a statement: a full walk, a point lookup, a
// prefix or range walk on the primary key, a walk of one secondary B-tree index, or a
// search of one inverted index. Planning (plan_table_access) builds one from the
// schema and the WHERE clause alone; the scans execute it. A plan owns its values.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// One end of a key walk: the operator as if the key stood on its left, one of < > <= >=.
struct RangeBound {
  BinaryOperator op = BinaryOperator::GtEq;
  Value value;
  friend bool operator==(const RangeBound& a, const RangeBound& b) {
    return a.op == b.op && identical(a.value, b.value);
  }
};

struct ScanPlan {
  struct FullScan {
    bool operator==(const FullScan&) const = default;
  };
  // Every primary-key column pinned by an equality, values already in the column types.
  struct PkLookup {
    std::vector<Value> key_values;
    // The WHERE clause is exactly these equalities: no filter is left to evaluate.
    bool exact = false;
  };
  // The leading key columns pinned by equalities; the walk covers keys starting with
  // prefix_key.
  struct PkPrefix {
    std::vector<std::uint8_t> prefix_key;
    std::vector<Value> prefix_values;
  };
  // A walk of a single-column key from start_key (the greatest lower bound's encoding,
  // empty for none), each key tested against every bound.
  struct PkRange {
    std::vector<std::uint8_t> start_key;
    std::vector<RangeBound> bounds;
    std::uint64_t key_components = 1;
    // Every conjunct of the WHERE clause is one of these bounds.
    bool exact = false;
  };
  // A walk of one secondary B-tree index: entries starting with prefix_key (the
  // equality-matched key parts), the next key part tested against range_bounds.
  struct IndexScan {
    std::string index_name;
    std::string tree_name;
    std::vector<std::uint8_t> prefix_key;
    std::vector<RangeBound> range_bounds;
    // Table positions of the index's key parts; empty for an expression index.
    std::vector<std::uint16_t> key_columns;
    std::uint64_t eq_count = 0;
    bool unique = false;
    // Every conjunct of the WHERE clause is one of the equalities or bounds, on key
    // parts whose encoded bytes compare as their values do: the entries the walk covers
    // are the rows the clause accepts. Only a count of entries relies on it; the rows an
    // index walk reads are still tested by the clause.
    bool covers_where = false;
  };
  // A search of one GIN or FTS index for rows holding every term.
  struct InvertedScan {
    Expr filter;  // the whole WHERE clause
    std::string tree_name;
    std::vector<std::vector<std::uint8_t>> terms;  // ascending bytes
    std::uint8_t kind = 0;                         // 0 GIN, 1 FTS
    std::uint8_t opclass = 0;                      // GIN operator class or FTS configuration
    std::uint16_t column = 0;
    // A query of lexemes joined only by phrase operators, stored: a row is found when
    // its postings' positions hold the phrase, not merely every term.
    std::vector<std::uint8_t> phrase;
    // The filter must be evaluated on every row found.
    bool recheck = true;
  };

  using Node = std::variant<FullScan, PkLookup, PkPrefix, PkRange, IndexScan, InvertedScan>;
  Node node;

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&node);
  }
  template <typename T>
  T* get_if() {
    return std::get_if<T>(&node);
  }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(node);
  }
};

}  // namespace keldorn::sql
