// information_schema.columns: one row per column of every listed table, tables in name
// order and columns in table order. data_type names the column's type tag alone, with
// no length or dimension.
#include <array>

#include "keldorn-sql/system_tables/catalog_system_table.h"
#include "keldorn-sql/system_tables/listed_tables.h"
#include "keldorn-sql/system_tables/production_poll.h"
#include "keldorn-sql/system_tables/system_table_set.h"

namespace keldorn::sql {
namespace {

// The row initializer in produce fills these positions in the same order, so a name moved or added
// here needs the same change there.
constexpr std::array<std::string_view, 8> kSchemaColumnsColumns = {
    "table_catalog",    "table_schema",   "table_name",  "column_name",
    "ordinal_position", "column_default", "is_nullable", "data_type"};

// Indexed by the numeric value of the column's ValueTag, so the order must follow that
// enumeration. A list longer than kValueTagCount does not compile, but a shorter one does, and its
// last entries read as empty text.
constexpr std::array<std::string_view, kValueTagCount> kTypeNames = {
    "NULL",      "INTEGER",  "REAL", "TEXT",  "BLOB",     "BOOLEAN", "TIME",  "DATE",
    "TIMESTAMP", "INTERVAL", "JSON", "JSONB", "TSVECTOR", "TSQUERY", "ARRAY", "VECTOR"};

class SchemaColumnsTable final : public CatalogSystemTable {
 public:
  std::string_view name() const override { return "information_schema.columns"; }
  std::span<const std::string_view> columns() const override { return kSchemaColumnsColumns; }

  SqlResult<std::vector<Row>> produce(const Catalog& catalog, ProductionPoll& poll) const override {
    const buffer::CancelFlag* cancel = poll.flag();
    auto tables = listed_tables_by_name(catalog, cancel);
    if (!tables) return std::unexpected(std::move(tables.error()));
    std::vector<Row> rows;
    for (const ListedTable& listed : *tables) {
      for (const ColumnSchema& column : listed.table->columns) {
        // Steps are counted per column, not per table: two tables of 40 columns make 80 steps,
        // polled before the 1st and the 65th.
        if (auto s = poll.before_step(); !s) return std::unexpected(std::move(s.error()));
        // listed.name is the name users see: a TEMP table stored as __temp_5_scratch is listed as
        // scratch. Positions are stored from 0 and shown from 1.
        rows.push_back({Value::text(kCatalogName), Value::text(kSchemaName),
                        Value::text(listed.name), Value::text(column.name),
                        Value::integer(std::int64_t{column.position} + 1),
                        column.default_sql ? Value::text(*column.default_sql) : Value::null(),
                        Value::text(column.nullable ? "YES" : "NO"),
                        Value::text(kTypeNames[static_cast<std::size_t>(column.data_type.tag)])});
      }
    }
    return rows;
  }
};

}  // namespace

std::shared_ptr<const SystemTable> make_schema_columns_table() {
  return std::make_shared<SchemaColumnsTable>();
}

}  // namespace keldorn::sql
