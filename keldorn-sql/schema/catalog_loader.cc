/*
 * Builds a catalog by scanning the four catalog tables in a fixed order and decoding their records
 * into its maps. The two entry points differ in where they get the roots, the scan and the entry
 * count; both pass these to build_catalog, which does the rest. The entry loaders share one
 * CatalogBuild, through which they fill the maps, feed the marker scan and park a failure. The
 * markers are completed after the last table, and an error on the way drops the unfinished
 * catalog.
 */
#include "keldorn-sql/schema/catalog_loader.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "keldorn-sql/encoding/table_schema_codec.h"
#include "keldorn-sql/schema/catalog_markers.h"
#include "keldorn-sql/schema/catalog_roots.h"
#include "keldorn-txn/read_txn_scan.h"
#include "keldorn-txn/write_txn_scan.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::sql {

namespace {

using Bytes = std::span<const std::uint8_t>;
using TableScan = std::function<txn::VisitResult<void>(std::string_view, txn::ForEachVisitor)>;
// How many entries a catalog table holds, or nothing when it is not known.
using TableCount = std::function<std::optional<std::uint64_t>(std::string_view)>;

// The catalog being built, the markers gathered from its tables so far, and the first
// failure, parked while the scan goes on.
struct CatalogBuild {
  Catalog& catalog;
  CatalogMarkerScan markers;
  std::optional<SqlError> parked;
};

// Decodes one entry into its map.
using EntryLoader = void (*)(CatalogBuild&, Bytes value);

template <class T>
void keep_or_park(SqlResult<T>& decoded, std::optional<SqlError>& parked) {
  // A later failure overwrites an earlier one, so with bad records at keys 3 and 7 the error of 7
  // is reported. The result still tests as failed after its error is moved out, which lets the
  // loaders check it again.
  if (!decoded) parked = std::move(decoded.error());
}

void load_table_entry(CatalogBuild& build, Bytes value) {
  auto schema = decode_table_schema(value);
  keep_or_park(schema, build.parked);
  if (!schema) return;
  std::string key = ascii_lower(schema->name);
  auto [entry, inserted] =
      build.catalog.tables.insert_or_assign(std::move(key), std::move(*schema));
  // The schema has been moved out of the decoded result, so the marker scan must read it, and its
  // key, through the map entry. A failure of the scan is parked like a decoding failure.
  auto marked = build.markers.add(entry->first, entry->second);
  keep_or_park(marked, build.parked);
}

void load_view_entry(CatalogBuild& build, Bytes value) {
  auto view = decode_view_definition(value);
  keep_or_park(view, build.parked);
  if (!view) return;
  std::string key = ascii_lower(view->name);
  build.catalog.views.insert_or_assign(std::move(key), std::move(*view));
}

// Groups by the lower-cased target, not by the trigger's own name, so several triggers share one
// key. The lists stay in scan order until scan_catalog_tables sorts them.
void load_trigger_entry(CatalogBuild& build, Bytes value) {
  auto trigger = decode_trigger_definition(value);
  keep_or_park(trigger, build.parked);
  if (!trigger) return;
  build.catalog.triggers[ascii_lower(trigger->target)].push_back(std::move(*trigger));
}

void load_matview_entry(CatalogBuild& build, Bytes value) {
  auto matview = decode_matview_definition(value);
  keep_or_park(matview, build.parked);
  if (!matview) return;
  std::string key = ascii_lower(matview->name);
  build.catalog.matviews.insert_or_assign(std::move(key), std::move(*matview));
}

// Indexed in step with kCatalogTableNames: a changed order in one of them alone would send records
// to the wrong decoder.
constexpr EntryLoader kLoaders[kCatalogTableCount] = {load_table_entry, load_view_entry,
                                                      load_trigger_entry, load_matview_entry};

SqlResult<void> scan_catalog_tables(CatalogBuild& build, const TableScan& scan,
                                    const TableCount& count) {
  Catalog& catalog = build.catalog;
  // The table map takes its size at once: growing it step by step rehashes every schema
  // already in it, each rehash reaching all of them again in memory.
  if (auto tables = count(kCatalogTableNames[0])) {
    // The count is just a hint. Without it the map grows as entries arrive, and the load does not
    // fail.
    catalog.tables.reserve(static_cast<std::size_t>(*tables));
  }
  for (std::size_t i = 0; i < kCatalogTableCount; ++i) {
    // The visitor answers success even after a bad record, so the scan runs to the end of the
    // table and the parked error is looked at afterwards.
    auto visit = [&](Bytes, Bytes value) -> txn::VisitorAnswer<void> {
      kLoaders[i](build, value);
      return {};
    };
    auto scanned = scan(kCatalogTableNames[i], visit);
    if (!scanned && !scanned.error().is_visitor_failure()) {
      const StorageError& error = scanned.error().storage();
      // A missing table is read as empty and the loop goes on; another storage error ends the
      // load, ahead of a parked decoding error.
      if (error.kind() != StorageErrorKind::TableNotFound) {
        return std::unexpected(SqlError::storage(error));
      }
    }
    // Checked after each table, so a bad record in "_schema" is reported before "_views" is
    // scanned.
    if (build.parked) return std::unexpected(std::move(*build.parked));
  }
  for (auto& [table, list] : catalog.triggers) {
    // Being stable, the sort keeps triggers of equal name in scan order. The comparison is
    // bytewise, so "B" comes before "a".
    std::stable_sort(list.begin(), list.end(),
                     [](const TriggerDef& a, const TriggerDef& b) { return a.name < b.name; });
  }
  return {};
}

SqlResult<Catalog> build_catalog(SharedExtensions extensions, std::uint64_t manager_id,
                                 const CatalogRoots& roots, std::uint64_t commit_generation,
                                 const TableScan& scan, const TableCount& count) {
  Catalog catalog;
  CatalogBuild build{catalog, {}, {}};
  if (auto scanned = scan_catalog_tables(build, scan, count); !scanned) {
    return std::unexpected(std::move(scanned.error()));
  }
  // Must follow the whole scan: a foreign key may name a parent whose record comes later, or a
  // materialized view, and those are loaded last.
  build.markers.finish(catalog);
  catalog.manager_id = manager_id;
  catalog.roots = roots;
  // The 0 equals the generation of a new catalog, so the result counts as validated as it stands.
  // Code that raises the generation must stamp the validation again, as install_reloaded does.
  catalog.validation = CatalogValidation{commit_generation, 0};
  catalog.extensions = std::move(extensions);
  return catalog;
}

}  // namespace

SqlResult<Catalog> load_catalog(SharedExtensions extensions, txn::ReadTxn& snapshot,
                                std::uint64_t commit_generation) {
  auto roots = read_catalog_roots(snapshot);
  if (!roots) return std::unexpected(std::move(roots.error()));
  TableScan scan = [&](std::string_view table, txn::ForEachVisitor visitor) {
    return txn::snapshot_for_each(snapshot, table, visitor);
  };
  TableCount count = [&](std::string_view table) -> std::optional<std::uint64_t> {
    auto entry = snapshot.open_read_table(table);
    // A failure to open the table is not reported from here; it gives no count, and the scan that
    // follows deals with the table itself.
    if (!entry) return std::nullopt;
    return entry->entry_count;
  };
  return build_catalog(std::move(extensions), snapshot.manager().manager_id, *roots,
                       commit_generation, scan, count);
}

SqlResult<Catalog> load_catalog_in_write(SharedExtensions extensions, txn::WriteTxn& txn,
                                         std::uint64_t commit_generation) {
  // These roots go into the catalog, where refresh_catalog_in_write picks them up in place of the
  // ones it read earlier.
  auto roots = open_catalog_tables(txn);
  if (!roots) return std::unexpected(std::move(roots.error()));
  TableScan scan = [&](std::string_view table, txn::ForEachVisitor visitor) {
    return txn::table_for_each(txn, table, visitor);
  };
  TableCount count = [&](std::string_view table) -> std::optional<std::uint64_t> {
    auto entries = txn::table_entry_count(txn, table);
    if (!entries) return std::nullopt;
    return *entries;
  };
  return build_catalog(std::move(extensions), txn.manager->manager_id, *roots, commit_generation,
                       scan, count);
}

}  // namespace keldorn::sql
