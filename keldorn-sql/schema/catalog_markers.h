// The three markers a catalog derives from its tables, recomputed after every load,
// restore and table-schema change: the first stored expression calling a volatile
// function (which gates statements), the first table whose primary key lacks its
// equality index, and the first table with a foreign key no index can back (both of
// which start the constraint-index repair). Tables are walked in map order; a marker
// names a table that really has the finding.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

// The legacy-recovery message of the first volatile generated column, expression key
// or partial-index predicate; column DEFAULTs are not examined. Fails only when the
// volatile test itself cannot run.
SqlResult<std::optional<std::string>> first_volatile_expression(const Catalog& catalog);

std::optional<std::string> find_table_missing_pk_index(const Catalog& catalog);
std::optional<std::string> find_table_missing_fk_index(const Catalog& catalog);

// Replaces all three markers. When the volatile test cannot run, the two index markers
// are still replaced, the legacy reason is left as it was and the error is returned.
SqlResult<void> refresh_catalog_markers(Catalog& catalog);

// The same three markers gathered while a catalog is loaded: each table is looked at once,
// as it is decoded and still fresh in memory, so a large catalog is not walked again.
// Only the foreign-key marker, which looks up parent tables, waits for finish().
class CatalogMarkerScan {
 public:
  // Looks at one table as it enters the catalog under `key`; fails only when the
  // volatile test cannot run.
  SqlResult<void> add(std::string_view key, const TableSchema& table);
  // Sets the three markers of `catalog`, into which every added table has gone.
  void finish(Catalog& catalog) const;

 private:
  std::optional<std::string> volatile_reason_;
  std::optional<std::string> pk_index_table_;
  std::vector<std::string> tables_with_foreign_keys_;
};

// The error every gated statement gets while the catalog holds `reason`.
SqlError legacy_recovery_error(std::string_view reason);

}  // namespace keldorn::sql
