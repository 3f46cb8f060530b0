// The sources of an outer row as a correlated subquery sees them: each source's names
// (its lower-cased name and alias), its columns with their collations, and where its
// first column sits in the outer row. Lookups fold ASCII case; a bare name found in two
// sources is ambiguous, a qualified one names the first source answering to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct CorrelationColumn {
  std::string name;  // ASCII lower case
  std::uint8_t collation = 0;
};

struct CorrelationSource {
  std::vector<std::string> names;  // ASCII lower case
  std::vector<CorrelationColumn> columns;
  std::size_t base = 0;
};

struct CorrelationScope {
  std::vector<CorrelationSource> sources;
  std::size_t width() const;
};

struct OuterColumn {
  std::size_t position = 0;
  std::uint8_t collation = 0;
};

// Appends one source after the ones already in the scope; empty names are skipped.
void add_scope_source(CorrelationScope& scope, std::vector<std::string> names,
                      std::span<const ColumnSchema> columns);
void add_scope_source(CorrelationScope& scope, std::vector<std::string> names,
                      std::span<const std::string> columns,
                      std::span<const std::uint8_t> collations);

// The scope of one FROM source: its name and, when written, its alias.
CorrelationScope scope_for_source(std::string_view name, std::optional<std::string_view> alias,
                                  std::span<const ColumnSchema> columns);

SqlResult<std::optional<OuterColumn>> find_outer_column(const CorrelationScope& scope,
                                                        std::string_view name);
SqlResult<std::optional<OuterColumn>> find_outer_qualified_column(const CorrelationScope& scope,
                                                                  std::string_view qualifier,
                                                                  std::string_view name);

}  // namespace keldorn::sql
