// The primary keys a prepared value set pins: when a conjunct of the WHERE is
// `key IN (set)` over a table whose key is one INTEGER column and every member is an
// integer, only the rows under those keys can pass, so they are read by key instead of
// walking the table (an IN over a subquery of a thousand ids deletes a thousand rows,
// not a scan). The keys come ascending, as a walk would meet them; the WHERE still
// decides every row read.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/table_schema.h"

namespace keldorn::sql {

struct InSetKeys {
  std::vector<std::vector<std::uint8_t>> keys;  // encoded, ascending
  // The WHERE is that conjunct alone: every row found under a key passes.
  bool whole_where = false;
};

// None when no conjunct has that shape.
std::optional<InSetKeys> in_set_keys(const TableSchema& table, const Expr& where);

}  // namespace keldorn::sql
