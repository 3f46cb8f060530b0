// Name resolution over a connection's catalog. Lookups fold A-Z to a-z in the name
// they are given and then compare bytes exactly, so letters outside ASCII must match.
// They report absence and never fail; the caller turns absence into its own error.
//
// get_table resolves, the first source that knows the name deciding: the thread's
// transition scopes (a REFERENCING name shadows every table), materialized views (their
// storage table), the connection's TEMP aliases, then the table map. A storage name of
// a TEMP table ("__temp_...") resolves only for the connection that owns it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

inline constexpr std::string_view kTempTablePrefix = "__temp_";

// The name already lower-cased.
const TableSchema* get_table(const Catalog& catalog, std::string_view name);
// Any spelling; allocates only when the name holds an upper-case ASCII letter.
const TableSchema* get_table_ci(const Catalog& catalog, std::string_view name);
const MatviewDef* get_matview(const Catalog& catalog, std::string_view name);
const ViewDef* get_view(const Catalog& catalog, std::string_view name);

// False for another connection's TEMP storage table; true for every other name.
bool table_visible(const Catalog& catalog, std::string_view lowered_name);

// The first index of the table named so, ASCII case folded.
const IndexDef* find_index(const TableSchema& table, std::string_view name);

// A plain B-tree definition: column i paired with collation i (Binary for all when no
// collations are given; the shorter list decides the key count otherwise).
IndexDef make_index_def(std::string name, std::vector<std::uint16_t> columns,
                        std::vector<Collation> collations, bool unique,
                        std::optional<std::string> predicate_sql, ExprPtr predicate_expr);

// Names the internal storage trees and catalog tables use.
bool is_reserved_relation_name(std::string_view name);
// Unsupported "table name '{}' is reserved for internal use".
SqlError reserved_relation_name_error(std::string_view name);

}  // namespace keldorn::sql
