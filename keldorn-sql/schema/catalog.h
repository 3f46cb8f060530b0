// A connection's private image of the four catalog tables "_schema", "_views",
// "_triggers" and "_matviews", with its TEMP aliases, its system tables, its
// generation counter, the markers that gate statements and start the constraint-index
// repair, and the per-transaction ANN bookkeeping. Used on the connection's thread
// only; the registry it shares with the other connections of the database is
// `extensions`.
//
// Every map is keyed by the ASCII lower-cased name. `generation` grows by one on every
// in-memory change and never goes back for one connection.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/encoding/catalog_object_records.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/name_map.h"
#include "keldorn-sql/schema/use_guarded.h"
#include "keldorn/database_extensions.h"

namespace keldorn::sql {

// A read-only system table; its interface belongs to the system tables.
class SystemTable;

inline constexpr std::size_t kCatalogTableCount = 4;
inline constexpr std::array<std::string_view, kCatalogTableCount> kCatalogTableNames = {
    "_schema", "_views", "_triggers", "_matviews"};

// The identity of one catalog table: absent, or its root page and that page's stamp.
struct CatalogTableRoot {
  bool present = false;
  std::uint32_t root_page = 0;
  std::uint64_t stamp = 0;

  friend bool operator==(const CatalogTableRoot& a, const CatalogTableRoot& b) {
    if (!a.present || !b.present) return a.present == b.present;
    return a.root_page == b.root_page && a.stamp == b.stamp;
  }
};

using CatalogRoots = std::array<CatalogTableRoot, kCatalogTableCount>;

// The last comparison of the catalog with storage.
struct CatalogValidation {
  // Absent after the roots were re-read inside a write transaction not yet committed.
  std::optional<std::uint64_t> validated_commit;
  std::uint64_t validated_generation = 0;

  friend bool operator==(const CatalogValidation&, const CatalogValidation&) = default;
};

// The tables whose foreign keys reference each table, valid for one generation.
struct ReferencingCache {
  std::uint64_t generation = 0;
  NameMap<std::vector<std::string>> referencing;
};

// Trigger bodies and WHEN conditions parsed once, by their exact text, valid for one
// generation: a firing reuses the parse instead of reading the text again per row.
struct TriggerTextCache {
  std::uint64_t generation = 0;
  NameMap<std::shared_ptr<const std::vector<Statement>>> bodies;
  NameMap<std::shared_ptr<const Expr>> conditions;
};

struct Catalog {
  std::optional<std::uint64_t> manager_id;
  std::optional<CatalogRoots> roots;
  std::optional<CatalogValidation> validation;
  std::optional<std::string> legacy_recovery_reason;
  std::optional<std::string> pending_pk_index_table;
  std::optional<std::string> pending_fk_index_table;
  NameMap<TableSchema> tables;
  NameMap<ViewDef> views;
  NameMap<std::shared_ptr<const SystemTable>> system_tables;
  // Per table, its triggers sorted by name (bytewise, ties in load order).
  NameMap<std::vector<TriggerDef>> triggers;
  NameMap<MatviewDef> matviews;
  // The connection's TEMP tables: name to storage name "__temp_{}_{}".
  NameMap<std::string> relation_aliases;
  SharedExtensions extensions;
  // Transition tables of the running statement trigger, by storage name.
  UseGuarded<NameMap<TableSchema>> transition_tables;
  std::uint64_t generation = 0;
  // Tables fully changed in the transaction.
  UseGuarded<std::set<std::string>> ann_marked_tables;
  // Per table with a single INTEGER key, the smallest key inserted in the transaction.
  UseGuarded<std::map<std::string, std::int64_t>> ann_write_counts;
  UseGuarded<std::optional<ReferencingCache>> referencing_cache;
  UseGuarded<TriggerTextCache> trigger_texts;
};

// A-Z to a-z, every other byte unchanged.
using base::ascii_lower;
using base::has_ascii_upper;

}  // namespace keldorn::sql
