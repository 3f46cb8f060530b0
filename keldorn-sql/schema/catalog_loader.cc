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

// Decodes one entry into its map; a failure is parked and the scan goes on.
using EntryLoader = void (*)(Catalog&, Bytes value, std::optional<SqlError>& parked);

template <class T>
void keep_or_park(SqlResult<T>& decoded, std::optional<SqlError>& parked) {
  if (!decoded) parked = std::move(decoded.error());
}

void load_table_entry(Catalog& catalog, Bytes value, std::optional<SqlError>& parked) {
  auto schema = decode_table_schema(value);
  keep_or_park(schema, parked);
  if (!schema) return;
  std::string key = ascii_lower(schema->name);
  catalog.tables.insert_or_assign(std::move(key), std::move(*schema));
}

void load_view_entry(Catalog& catalog, Bytes value, std::optional<SqlError>& parked) {
  auto view = decode_view_definition(value);
  keep_or_park(view, parked);
  if (!view) return;
  std::string key = ascii_lower(view->name);
  catalog.views.insert_or_assign(std::move(key), std::move(*view));
}

void load_trigger_entry(Catalog& catalog, Bytes value, std::optional<SqlError>& parked) {
  auto trigger = decode_trigger_definition(value);
  keep_or_park(trigger, parked);
  if (!trigger) return;
  catalog.triggers[ascii_lower(trigger->target)].push_back(std::move(*trigger));
}

void load_matview_entry(Catalog& catalog, Bytes value, std::optional<SqlError>& parked) {
  auto matview = decode_matview_definition(value);
  keep_or_park(matview, parked);
  if (!matview) return;
  std::string key = ascii_lower(matview->name);
  catalog.matviews.insert_or_assign(std::move(key), std::move(*matview));
}

constexpr EntryLoader kLoaders[kCatalogTableCount] = {load_table_entry, load_view_entry,
                                                      load_trigger_entry, load_matview_entry};

SqlResult<void> scan_catalog_tables(Catalog& catalog, const TableScan& scan,
                                    const TableCount& count) {
  // The table map takes its size at once: growing it step by step rehashes every schema
  // already in it, each rehash reaching all of them again in memory.
  if (auto tables = count(kCatalogTableNames[0])) {
    catalog.tables.reserve(static_cast<std::size_t>(*tables));
  }
  for (std::size_t i = 0; i < kCatalogTableCount; ++i) {
    std::optional<SqlError> parked;
    auto visit = [&](Bytes, Bytes value) -> txn::VisitorAnswer<void> {
      kLoaders[i](catalog, value, parked);
      return {};
    };
    auto scanned = scan(kCatalogTableNames[i], visit);
    if (!scanned && !scanned.error().is_visitor_failure()) {
      const StorageError& error = scanned.error().storage();
      if (error.kind() != StorageErrorKind::TableNotFound) {
        return std::unexpected(SqlError::storage(error));
      }
    }
    if (parked) return std::unexpected(std::move(*parked));
  }
  for (auto& [table, list] : catalog.triggers) {
    std::stable_sort(list.begin(), list.end(),
                     [](const TriggerDef& a, const TriggerDef& b) { return a.name < b.name; });
  }
  return {};
}

SqlResult<Catalog> build_catalog(SharedExtensions extensions, std::uint64_t manager_id,
                                 const CatalogRoots& roots, std::uint64_t commit_generation,
                                 const TableScan& scan, const TableCount& count) {
  Catalog catalog;
  if (auto scanned = scan_catalog_tables(catalog, scan, count); !scanned) {
    return std::unexpected(std::move(scanned.error()));
  }
  catalog.manager_id = manager_id;
  catalog.roots = roots;
  catalog.validation = CatalogValidation{commit_generation, 0};
  catalog.extensions = std::move(extensions);
  if (auto marked = refresh_catalog_markers(catalog); !marked) {
    return std::unexpected(std::move(marked.error()));
  }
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
    if (!entry) return std::nullopt;
    return entry->entry_count;
  };
  return build_catalog(std::move(extensions), snapshot.manager().manager_id, *roots,
                       commit_generation, scan, count);
}

SqlResult<Catalog> load_catalog_in_write(SharedExtensions extensions, txn::WriteTxn& txn,
                                         std::uint64_t commit_generation) {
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
