// pg_matviews: one row per materialized view in name order. hasindexes is true when
// the view's storage table exists and has an index; definition is the stored text.
#include <array>

#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/system_tables/catalog_system_table.h"
#include "keldorn-sql/system_tables/name_order.h"
#include "keldorn-sql/system_tables/production_poll.h"
#include "keldorn-sql/system_tables/system_table_set.h"

namespace keldorn::sql {
namespace {

// The values pushed in produce follow this order, so a column added or moved here needs the same
// change there.
constexpr std::array<std::string_view, 7> kColumns = {"schemaname", "matviewname", "matviewowner",
                                                      "tablespace", "hasindexes",  "ispopulated",
                                                      "definition"};

class MatviewsTable final : public CatalogSystemTable {
 public:
  std::string_view name() const override { return "pg_matviews"; }
  std::span<const std::string_view> columns() const override { return kColumns; }

  SqlResult<std::vector<Row>> produce(const Catalog& catalog, ProductionPoll& poll) const override {
    const buffer::CancelFlag* cancel = poll.flag();
    // Pointers are sorted instead of definitions, so no view text is copied. They stay good
    // because the catalog is const here and outlasts the call.
    std::vector<const MatviewDef*> matviews;
    for (const auto& [key, matview] : catalog.matviews) matviews.push_back(&matview);
    // The sort takes the flag itself, since the step polls begin only with the row loop.
    auto sorted = sort_by_name(
        std::move(matviews), [](const MatviewDef* m) { return std::string_view(m->name); }, cancel);
    if (!sorted) return std::unexpected(std::move(sorted.error()));
    std::vector<Row> rows;
    for (const MatviewDef* matview : *sorted) {
      if (auto s = poll.before_step(); !s) return std::unexpected(std::move(s.error()));
      const TableSchema* storage = get_table_ci(catalog, matview->storage_table);
      // The null test has to come first. A view whose storage table is not found still gets its
      // row, with false here, instead of failing the whole read.
      const bool has_indexes = storage != nullptr && !storage->indexes.empty();
      // The owner is the same constant for each view and the tablespace is null; the rest comes
      // from the definition and the lookup above.
      rows.push_back({Value::text(kSchemaName), Value::text(matview->name), Value::text(kOwnerName),
                      Value::null(), Value::boolean(has_indexes),
                      Value::boolean(matview->populated), Value::text(matview->sql)});
    }
    return rows;
  }
};

}  // namespace

// The table holds no state of its own: each read works from the catalog passed to it, so one
// object can serve many reads.
std::shared_ptr<const SystemTable> make_matviews_table() {
  return std::make_shared<MatviewsTable>();
}

}  // namespace keldorn::sql
