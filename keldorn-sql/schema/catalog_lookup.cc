/*
 * Answers name lookups from the catalog's in-memory maps and holds the naming rules for indexes
 * and reserved relations. get_table is the core: it tries its sources in turn, and get_table_ci
 * folds the name where needed and then calls it. A returned pointer refers to the stored entry,
 * not to a copy, so it must not be used after that entry is removed or the catalog is reloaded.
 */
#include "keldorn-sql/schema/catalog_lookup.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "keldorn-sql/schema/transition_scopes.h"

namespace keldorn::sql {

namespace {

const TableSchema* table_entry(const Catalog& catalog, std::string_view name) {
  auto it = catalog.tables.find(name);
  return it == catalog.tables.end() ? nullptr : &it->second;
}

// Stored names keep their spelling; the table map is keyed lower-cased.
const TableSchema* stored_table_entry(const Catalog& catalog, std::string_view name) {
  return has_ascii_upper(name) ? table_entry(catalog, ascii_lower(name))
                               : table_entry(catalog, name);
}

// The alias map leads from name to storage, so the reverse question walks its values. The cost
// falls on names with the TEMP prefix, since table_visible tests the prefix first.
bool owns_temp_storage(const Catalog& catalog, std::string_view name) {
  for (const auto& [alias, storage] : catalog.relation_aliases) {
    if (storage == name) return true;
  }
  return false;
}

}  // namespace

const TableSchema* get_table(const Catalog& catalog, std::string_view name) {
  // A bound name whose storage is found in neither map falls through to the ordinary sources
  // below.
  if (auto storage = find_transition_binding(name)) {
    if (const TableSchema* table = table_entry(catalog, *storage)) return table;
    if (auto transition = catalog.transition_tables.shared()) {
      auto it = (*transition)->find(*storage);
      if (it != (*transition)->end()) return &it->second;
    }
  }
  // Most catalogs hold no materialized view and no alias: a lookup in an empty map
  // would still hash the name.
  if (!catalog.matviews.empty()) {
    // A match ends the search even if the storage table is not in the table map: the result is
    // then null, and no alias or plain table of that name is tried.
    if (auto it = catalog.matviews.find(name); it != catalog.matviews.end()) {
      return stored_table_entry(catalog, it->second.storage_table);
    }
  }
  if (!catalog.relation_aliases.empty()) {
    // The storage name is looked up directly, past table_visible: an alias in this catalog is
    // itself the proof of ownership.
    if (auto it = catalog.relation_aliases.find(name); it != catalog.relation_aliases.end()) {
      return stored_table_entry(catalog, it->second);
    }
  }
  // Reached by names that no source above has settled. A table "__temp_1_2" in the table map stays
  // hidden here unless one of this catalog's aliases leads to it.
  if (!table_visible(catalog, name)) return nullptr;
  return table_entry(catalog, name);
}

const TableSchema* get_table_ci(const Catalog& catalog, std::string_view name) {
  if (!has_ascii_upper(name)) return get_table(catalog, name);
  // The folded temporary dies with this statement; the result outlives it, as it points to a
  // stored schema and not into the name.
  return get_table(catalog, ascii_lower(name));
}

const MatviewDef* get_matview(const Catalog& catalog, std::string_view name) {
  auto it = catalog.matviews.find(ascii_lower(name));
  return it == catalog.matviews.end() ? nullptr : &it->second;
}

const ViewDef* get_view(const Catalog& catalog, std::string_view name) {
  auto it = catalog.views.find(ascii_lower(name));
  return it == catalog.views.end() ? nullptr : &it->second;
}

bool table_visible(const Catalog& catalog, std::string_view lowered_name) {
  return !lowered_name.starts_with(kTempTablePrefix) || owns_temp_storage(catalog, lowered_name);
}

const IndexDef* find_index(const TableSchema& table, std::string_view name) {
  const std::string wanted = ascii_lower(name);
  for (const IndexDef& index : table.indexes) {
    // Only the wanted name is folded, so index.name must already be in lower case to match.
    if (index.name == wanted) return &index;
  }
  return nullptr;
}

IndexDef make_index_def(std::string name, std::vector<std::uint16_t> columns,
                        std::vector<Collation> collations, bool unique,
                        std::optional<std::string> predicate_sql, ExprPtr predicate_expr) {
  IndexDef index;
  index.name = std::move(name);
  index.unique = unique;
  index.predicate_sql = std::move(predicate_sql);
  index.predicate_expr = std::move(predicate_expr);
  // With columns {4, 7, 9} and two collations the count is 2 and column 9 gets no key part; with
  // no collations it is 3 and all three are Binary.
  const std::size_t count =
      collations.empty() ? columns.size() : std::min(columns.size(), collations.size());
  index.key_parts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    index.key_parts.push_back(
        ColumnKey{columns[i], collations.empty() ? Collation::Binary : collations[i]});
  }
  return index;
}

// Folds first, so "__IDX_a" is reserved too. A prefix reserves a whole family of names, a catalog
// table just its exact name: "_views" is reserved, "_views2" is not.
bool is_reserved_relation_name(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"__idx_", "__annseg_", "__trans_",
                                                                kTempTablePrefix};
  const std::string lowered = ascii_lower(name);
  for (std::string_view prefix : kPrefixes) {
    if (lowered.starts_with(prefix)) return true;
  }
  for (std::string_view table : kCatalogTableNames) {
    if (lowered == table) return true;
  }
  return false;
}

SqlError reserved_relation_name_error(std::string_view name) {
  return SqlError::unsupported(fmt::format("table name '{}' is reserved for internal use", name));
}

}  // namespace keldorn::sql
