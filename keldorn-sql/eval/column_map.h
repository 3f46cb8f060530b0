// The name index over a row layout: which position holds column x and which holds
// t.x, with ambiguity, and each column's declared collation for comparisons. Built
// once per evaluation site; lookups compare bytes exactly, so names handed in must
// already be folded to ASCII lower case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

class ColumnMap {
 public:
  struct Entry {
    bool ambiguous = false;
    std::size_t position = 0;
  };

  ColumnMap() = default;

  // One collation code per column in order (0 BINARY, 1 NOCASE, 2 RTRIM, 3 interval
  // justification, 255 none).
  std::span<const std::uint8_t> collations() const { return collations_; }
  // Some column is NOCASE or RTRIM.
  bool has_collations() const { return has_collations_; }
  std::size_t size() const { return collations_.size(); }

  // Columns appended at the end of the layout: the map is then the one
  // build_column_map gives over the longer layout, at the cost of the new columns only.
  void extend(std::span<const ColumnSchema> columns);

  SqlResult<std::size_t> resolve_column(std::string_view name) const;
  SqlResult<std::size_t> resolve_qualified_column(std::string_view qualifier,
                                                  std::string_view name) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Names in row order. A handful is searched in place, which costs less per row than
  // hashing the name; past that a hash index over the list is kept.
  struct Names {
    std::vector<std::pair<std::string, Entry>> list;
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index;
    bool empty() const { return list.empty(); }
  };
  static constexpr std::size_t kSearchedInPlace = 8;

  friend ColumnMap build_column_map(std::span<const ColumnSchema> columns);
  friend ColumnMap build_column_map(std::span<const std::string> names,
                                    std::span<const std::uint8_t> collations);
  void reserve(std::size_t count);
  void add(std::string_view name, std::uint8_t collation);
  static const Entry* find(const Names& names, std::string_view key);

  std::vector<std::uint8_t> collations_;
  Names full_names_;
  Names bare_names_;
  bool has_collations_ = false;
};

// Each definition's name and declared collation, in row order.
ColumnMap build_column_map(std::span<const ColumnSchema> columns);
// Names with their collation codes; a name past the end of `collations` has none (255).
ColumnMap build_column_map(std::span<const std::string> names,
                           std::span<const std::uint8_t> collations);

// The shared map of evaluations without a row.
const ColumnMap& empty_column_map();

}  // namespace keldorn::sql
