// The three markers a catalog derives from its tables, recomputed after every load,
// restore and table-schema change: the first stored expression calling a volatile
// function (which gates statements), the first table whose primary key lacks its
// equality index, and the first table with a foreign key no index can back (both of
// which start the constraint-index repair). Tables are walked in map order; a marker
// names a table that really has the finding.
#pragma once

#include <optional>
#include <string>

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

// The error every gated statement gets while the catalog holds `reason`.
SqlError legacy_recovery_error(std::string_view reason);

}  // namespace keldorn::sql
