// The primary keys a prepared value set pins: when a conjunct of the WHERE is
// `key IN (set)` over a table whose key is one INTEGER column and every member is an
// integer, only the rows under those keys can pass, so they are read by key instead of
// walking the table (an IN over a subquery of a thousand ids deletes a thousand rows,
// not a scan). The keys come ascending, as a walk would meet them, encoded end to end
// in one buffer; the WHERE still decides every row read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

struct InSetKeys {
  std::vector<std::uint8_t> bytes;  // every encoded key, ascending, end to end
  std::vector<std::size_t> ends;    // where each key ends in `bytes`
  // The WHERE is that conjunct alone: every row found under a key passes.
  bool whole_where = false;

  std::size_t size() const { return ends.size(); }
  std::span<const std::uint8_t> key(std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends[i - 1];
    return std::span<const std::uint8_t>(bytes).subspan(start, ends[i] - start);
  }
};

// Whether `expr` names the table's key when that key is one INTEGER column.
bool names_integer_key(const TableSchema& table, const Expr& expr);

// The keys the integers name, ascending, each once.
InSetKeys integer_key_set(std::vector<std::int64_t> members);

// None when no conjunct has that shape.
std::optional<InSetKeys> in_set_keys(const TableSchema& table, const Expr& where);

}  // namespace keldorn::sql
