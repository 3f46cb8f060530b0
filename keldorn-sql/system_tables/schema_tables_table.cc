// information_schema.tables: one row per listed table ("BASE TABLE", the storage table
// of a materialized view left out), view ("VIEW") and materialized view ("MATERIALIZED
// VIEW"). Unlike the other catalog tables it sorts its finished rows, stably, so a
// table and a view of one name keep the order table, view, materialized view.
#include <array>
#include <string>

#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/system_tables/catalog_system_table.h"
#include "keldorn-sql/system_tables/listed_tables.h"
#include "keldorn-sql/system_tables/name_order.h"
#include "keldorn-sql/system_tables/production_poll.h"
#include "keldorn-sql/system_tables/system_table_set.h"

namespace keldorn::sql {
namespace {

constexpr std::array<std::string_view, 4> kSchemaTablesColumns = {"table_catalog", "table_schema",
                                                                  "table_name", "table_type"};

Row listing_row(std::string_view name, std::string_view type) {
  return {Value::text(kCatalogName), Value::text(kSchemaName), Value::text(name),
          Value::text(type)};
}

bool is_matview_storage(const Catalog& catalog, std::string_view name) {
  if (get_matview(catalog, name) != nullptr) return true;
  for (const auto& [key, matview] : catalog.matviews) {
    if (ascii_lower(matview.storage_table) == ascii_lower(name)) return true;
  }
  return false;
}

class SchemaTablesTable final : public CatalogSystemTable {
 public:
  std::string_view name() const override { return "information_schema.tables"; }
  std::span<const std::string_view> columns() const override { return kSchemaTablesColumns; }

  SqlResult<std::vector<Row>> produce(const Catalog& catalog, ProductionPoll& poll) const override {
    const buffer::CancelFlag* cancel = poll.flag();
    std::vector<Row> rows;
    for (const ListedTable& listed : listed_tables(catalog)) {
      if (auto s = poll.before_step(); !s) return std::unexpected(std::move(s.error()));
      if (is_matview_storage(catalog, listed.table->name)) continue;
      rows.push_back(listing_row(listed.name, "BASE TABLE"));
    }
    for (const auto& [view_name, view] : catalog.views) {
      if (auto s = poll.before_step(); !s) return std::unexpected(std::move(s.error()));
      rows.push_back(listing_row(view_name, "VIEW"));
    }
    for (const auto& [key, matview] : catalog.matviews) {
      if (auto s = poll.before_step(); !s) return std::unexpected(std::move(s.error()));
      rows.push_back(listing_row(matview.name, "MATERIALIZED VIEW"));
    }
    auto sorted = sort_by_name(
        std::move(rows), [](const Row& row) { return row[2].as_text(); }, cancel);
    if (!sorted) return std::unexpected(std::move(sorted.error()));
    return std::move(*sorted);
  }
};

}  // namespace

std::shared_ptr<const SystemTable> make_schema_tables_table() {
  return std::make_shared<SchemaTablesTable>();
}

}  // namespace keldorn::sql
