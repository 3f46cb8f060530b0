// The ORDER BY comparators. Every row order of the executor is decided here, by three
// rules: a NULL against a non-NULL is placed by the term's effective NULL placement
// and never flipped by DESC (two NULLs are equal); two Texts compare under the term's
// collation, any other pair by compare_values, and DESC inverts that; equal on every
// term is Equal. The comparators allocate nothing and never fail; the sorts that call
// them (index_sort.h) tolerate their inconsistencies (NaN, Integer against Real).
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// The written NULLS FIRST / NULLS LAST, else NULLs first ascending and last descending.
bool effective_nulls_first(const OrderByItem& term);

// One key against another under a term's flags; `collation` applies to two Texts only
// (bytes other than NOCASE and RTRIM compare as BINARY).
std::weak_ordering compare_sort_keys(const Value& a, const Value& b, bool descending,
                                     bool nulls_first, std::uint8_t collation) noexcept;

// Two key rows term by term (value i against value i), the first difference deciding.
// A term beyond `collations` compares text as BINARY. Callers hand in key rows with one
// value per term (check_key_rows); a missing value would compare Equal.
std::weak_ordering compare_order_by_rows(std::span<const Value> left, std::span<const Value> right,
                                         std::span<const OrderByItem> terms,
                                         std::span<const std::uint8_t> collations) noexcept;

// Every key row holds one value per term; otherwise an "(internal error)" Plan error.
SqlResult<void> check_key_rows(std::span<const Row> key_rows, std::size_t term_count);

// One column of full rows, value order (BINARY text).
struct SingleKeyOrder {
  std::span<const Row> rows;
  std::size_t column = 0;
  bool descending = false;
  bool nulls_first = true;

  std::weak_ordering operator()(std::uint64_t i, std::uint64_t j) const noexcept;
};

// Rows i and j by the one column; the same order serves a whole sort and the first rows
// under a LIMIT.
std::weak_ordering cmp_rows_single_key(const SingleKeyOrder& order, std::uint64_t i,
                                       std::uint64_t j) noexcept;

// A row's key for the single collated column: folded once per row, not per comparison.
struct CachedSortKey {
  struct Null {
    bool operator==(const Null&) const = default;
  };
  // The key value was neither NULL nor Text: the row values themselves are compared.
  struct Unusable {
    bool operator==(const Unusable&) const = default;
  };
  std::variant<Null, std::string, Unusable> key;  // the string: Text folded under the collation
  bool operator==(const CachedSortKey&) const = default;
};

// NULL, the Text folded under the collation (always an own copy), or Unusable.
CachedSortKey cached_sort_key(const Value& v, std::uint8_t collation);

struct CachedKeyOrder {
  std::span<const Row> rows;
  std::span<const CachedSortKey> keys;
  std::size_t column = 0;
  bool descending = false;
  bool nulls_first = true;

  std::weak_ordering operator()(std::uint64_t i, std::uint64_t j) const noexcept;
};

// Rows i and j by their cached keys, by the row values where either key is Unusable.
std::weak_ordering cmp_rows_cached_key(const CachedKeyOrder& order, std::uint64_t i,
                                       std::uint64_t j) noexcept;

// Key rows (one per row) compared with compare_order_by_rows.
struct KeyRowOrder {
  std::span<const Row> key_rows;
  std::span<const OrderByItem> terms;
  std::span<const std::uint8_t> collations;

  std::weak_ordering operator()(std::uint64_t i, std::uint64_t j) const noexcept {
    return compare_order_by_rows(key_rows[i], key_rows[j], terms, collations);
  }
};

}  // namespace keldorn::sql
