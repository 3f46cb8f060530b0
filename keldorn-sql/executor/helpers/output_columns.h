// The output columns of a select list over the input columns: an expression item gives
// one column named by its alias (else its SQL text) with its explicit COLLATE, else the
// collation of the column it reads, else BINARY; a wildcard gives the input columns.
// Names for lookups are ASCII lower case.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

struct OutputColumns {
  std::vector<std::string> names;        // as shown to the client
  std::vector<std::string> keys;         // lower case, for name lookups
  std::vector<std::uint8_t> collations;  // 0 BINARY, 1 NOCASE, 2 RTRIM, ...
};

OutputColumns expand_output_columns(std::span<const SelectItem> items,
                                    std::span<const ColumnSchema> input,
                                    const ColumnMap& input_map);

// The output names of a grouped result: alias, SQL text, or "*" / "old.*" / "new.*".
std::vector<std::string> select_item_names(std::span<const SelectItem> items);

}  // namespace keldorn::sql
