// The columns a query will produce and the collation of each, inferred from its text
// before it runs, and the qualified name-resolution columns of its FROM sources. The
// catalog reaches this through `RelationResolver`, so the inference never depends on
// how tables are stored. Inference reports failure as nothing; callers fall back
// (collations to BINARY for every column).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/collation.h"

namespace keldorn::sql {

// The tables a query may name.
class RelationResolver {
 public:
  virtual ~RelationResolver() = default;
  // The stored spelling of the relation whose ASCII lower-cased name is `lowered`.
  virtual std::optional<std::string> stored_relation_name(std::string_view lowered) const = 0;
  // The table of that name in any ASCII spelling, or null.
  virtual const TableSchema* find_table(std::string_view name) const = 0;
  // The column names a table function or JSON_TABLE source gives, its column list
  // applied, when they are known before it runs; none otherwise.
  virtual std::optional<std::vector<std::string>> function_columns(const FromSource&) const {
    return std::nullopt;
  }
};

// What a WITH entry contributes: its column names in order and their collations
// (BINARY past the end of the list).
struct RelationColumnSource {
  std::vector<std::string> names;
  std::vector<Collation> collations;
};

// Keyed by the ASCII lower-cased entry name.
using CteColumnMap = std::map<std::string, RelationColumnSource, std::less<>>;

// The stored spelling, or `name` unchanged when the catalog does not know it.
std::string canonical_relation_name(const RelationResolver& relations, std::string_view name);

// Appends one column per column of `source`, named "<lower-cased source name>.<name>",
// positions continuing after the columns already in `scope`.
void scope_columns(std::vector<ColumnSchema>& scope, std::string_view source_name,
                   const TableSchema& source);

std::optional<std::vector<ColumnSchema>> from_source_columns(const RelationResolver& relations,
                                                             const CteColumnMap& ctes,
                                                             const FromSource& source);

// Output columns in select-list order, positions 0 to n - 1.
std::optional<std::vector<ColumnSchema>> infer_select_columns(const RelationResolver& relations,
                                                              const CteColumnMap& ctes,
                                                              const SelectBody& body);
std::optional<std::vector<ColumnSchema>> infer_query_columns(const RelationResolver& relations,
                                                             const CteColumnMap& ctes,
                                                             const SelectQuery& query);

// `expected` collations: the inferred ones, or all BINARY when inference fails or
// yields another number of columns.
std::vector<Collation> output_collations(const RelationResolver& relations,
                                         const CteColumnMap& ctes, const SelectBody& body,
                                         std::size_t expected);
std::vector<Collation> query_output_collations(const RelationResolver& relations,
                                               const CteColumnMap& ctes, const SelectQuery& query,
                                               std::size_t expected);

}  // namespace keldorn::sql
