// The rows already seen by one de-duplicating step (DISTINCT, set operations without
// ALL, recursive UNION): keys equal under value_eq position by position, with text
// folded under each column's NOCASE or RTRIM and intervals keyed by their length. The
// set owns its key rows and never hands rows back; the caller keeps or drops its own.
// RowCountMap counts rows under the same keys (INTERSECT ALL and EXCEPT ALL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "keldorn-sql/types/row.h"

namespace keldorn::sql {

class DistinctSet {
 public:
  // One collation byte per column of the rows (a column past the list uses 0).
  explicit DistinctSet(std::vector<std::uint8_t> collations);

  // True when the row's key was new (it is then added), false when it was seen. Rows
  // without folded text or intervals are probed as they are, without building a key.
  bool insert_distinct_row(std::span<const Value> row);

  // Whether an equal key is held; the probe is neither stored nor changed.
  bool contains(std::span<const Value> row) const;

  std::size_t size() const { return rows_.size(); }

  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::span<const Value> row) const noexcept;
    std::size_t operator()(const Row& row) const noexcept {
      return (*this)(std::span<const Value>(row));
    }
  };
  struct KeyEqual {
    using is_transparent = void;
    bool operator()(std::span<const Value> a, std::span<const Value> b) const noexcept;
    bool operator()(const Row& a, const Row& b) const noexcept {
      return (*this)(std::span<const Value>(a), std::span<const Value>(b));
    }
    bool operator()(const Row& a, std::span<const Value> b) const noexcept {
      return (*this)(std::span<const Value>(a), b);
    }
    bool operator()(std::span<const Value> a, const Row& b) const noexcept {
      return (*this)(a, std::span<const Value>(b));
    }
  };

 private:
  std::vector<std::uint8_t> collations_;
  bool fold_text_ = false;
  std::unordered_set<Row, KeyHash, KeyEqual> rows_;
};

class RowCountMap {
 public:
  explicit RowCountMap(std::vector<std::uint8_t> collations) : collations_(std::move(collations)) {}

  void add(std::span<const Value> row);
  // Takes one occurrence of the row's key; false when none is left.
  bool take(std::span<const Value> row);

 private:
  std::vector<std::uint8_t> collations_;
  std::unordered_map<Row, std::uint64_t, DistinctSet::KeyHash, DistinctSet::KeyEqual> counts_;
};

}  // namespace keldorn::sql
