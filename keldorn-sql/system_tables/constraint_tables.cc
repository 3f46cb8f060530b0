// information_schema.key_column_usage and information_schema.table_constraints. Key
// columns: the primary key's, then each foreign key's, in key order with ordinal
// positions restarting at 1 per constraint. Constraints per table: the primary key,
// foreign keys, table CHECKs, column CHECKs, unique indexes. Unnamed constraints take
// the generated names "{}_pkey", "{}_fkey", "{}_check" and "{}_{}_check", which are not
// made unique: two unnamed foreign keys of one table are listed under one name.
#include <fmt/format.h>

#include <array>
#include <string>

#include "keldorn-sql/system_tables/catalog_system_table.h"
#include "keldorn-sql/system_tables/listed_tables.h"
#include "keldorn-sql/system_tables/production_poll.h"
#include "keldorn-sql/system_tables/system_table_set.h"

namespace keldorn::sql {
namespace {

// Rows carry their values by position, so this order and the one in key_row must change together.
// columns() hands out a span over the array, which is why it has static storage.
constexpr std::array<std::string_view, 10> kKeyColumns = {
    "constraint_catalog",    "constraint_schema", "constraint_name",
    "table_catalog",         "table_schema",      "table_name",
    "column_name",           "ordinal_position",  "referenced_table_name",
    "referenced_column_name"};

// The same rule of order ties these names to the values pushed by `add` in TableConstraintsTable.
constexpr std::array<std::string_view, 7> kConstraintColumns = {
    "constraint_catalog", "constraint_schema", "constraint_name", "table_catalog",
    "table_schema",       "table_name",        "constraint_type"};

// Key positions index the column list (a catalog invariant); one that does not is
// reported, never followed.
SqlResult<std::string_view> column_at(const TableSchema& table, std::uint16_t position) {
  // Positions count from 0. In a table of three columns 0 to 2 pass, and 3 is reported as "column
  // position 3 of 3".
  if (position >= table.columns.size()) {
    return std::unexpected(SqlError::storage(StorageError::internal(
        fmt::format("internal error: a key of table {} names column position {} of {}", table.name,
                    position, table.columns.size()))));
  }
  // The view points into the table's own column name, so it holds only while the catalog is
  // unchanged.
  return std::string_view(table.columns[position].name);
}

// `table` is the name the connection knows the table by, not its storage name.
std::string foreign_key_name(const ForeignKeySchema& fk, std::string_view table) {
  return fk.name ? *fk.name : fmt::format("{}_fkey", table);
}

// The two referenced values come in as Value rather than text so that primary key rows can pass
// null. `ordinal` is written as given; callers pass it counted from 1.
Row key_row(std::string_view constraint, std::string_view table, std::string_view column,
            std::size_t ordinal, Value referenced_table, Value referenced_column) {
  return {Value::text(kCatalogName),   Value::text(kSchemaName),
          Value::text(constraint),     Value::text(kCatalogName),
          Value::text(kSchemaName),    Value::text(table),
          Value::text(column),         Value::integer(static_cast<std::int64_t>(ordinal)),
          std::move(referenced_table), std::move(referenced_column)};
}

class KeyColumnUsageTable final : public CatalogSystemTable {
 public:
  std::string_view name() const override { return "information_schema.key_column_usage"; }
  std::span<const std::string_view> columns() const override { return kKeyColumns; }

  // A failed poll, sort or column lookup returns at once and drops the rows gathered so far, so
  // the caller gets the whole listing or an error, not a part of it.
  SqlResult<std::vector<Row>> produce(const Catalog& catalog, ProductionPoll& poll) const override {
    const buffer::CancelFlag* cancel = poll.flag();
    auto tables = listed_tables_by_name(catalog, cancel);
    if (!tables) return std::unexpected(std::move(tables.error()));
    std::vector<Row> rows;
    // Polling inside `add` lets primary key and foreign key rows share one step count. A table
    // with no keys makes no step.
    auto add = [&](Row row) -> SqlResult<void> {
      if (auto s = poll.before_step(); !s) return s;
      rows.push_back(std::move(row));
      return {};
    };
    for (const ListedTable& listed : *tables) {
      const TableSchema& table = *listed.table;
      // Built from the listed name: a TEMP table stored as "__temp_1_t" and known as "t" gives
      // "t_pkey".
      const std::string pkey = fmt::format("{}_pkey", listed.name);
      for (std::size_t i = 0; i < table.primary_key.size(); ++i) {
        auto column = column_at(table, table.primary_key[i]);
        if (!column) return std::unexpected(std::move(column.error()));
        // The ordinal is the place in the key, not in the table. For columns a, b, c and a primary
        // key of positions {2, 0}, the rows are c with 1 and a with 2.
        if (auto s = add(key_row(pkey, listed.name, *column, i + 1, Value::null(), Value::null()));
            !s) {
          return std::unexpected(std::move(s.error()));
        }
      }
      for (const ForeignKeySchema& fk : table.foreign_keys) {
        const std::string constraint = foreign_key_name(fk, listed.name);
        for (std::size_t i = 0; i < fk.columns.size(); ++i) {
          auto column = column_at(table, fk.columns[i]);
          if (!column) return std::unexpected(std::move(column.error()));
          // The bound check keeps the read inside referred_columns when that list is shorter than
          // the key. With two key columns and one referred column, the second row carries empty
          // text, not null, while the foreign table is still named.
          Value referenced =
              Value::text(i < fk.referred_columns.size() ? std::string_view(fk.referred_columns[i])
                                                         : std::string_view());
          if (auto s = add(key_row(constraint, listed.name, *column, i + 1,
                                   Value::text(fk.foreign_table), std::move(referenced)));
              !s) {
            return std::unexpected(std::move(s.error()));
          }
        }
      }
    }
    return rows;
  }
};

// Unlike the key listing, this one gives one row per constraint however many columns it spans, and
// it reads no column positions, so a bad key position does not make it fail.
class TableConstraintsTable final : public CatalogSystemTable {
 public:
  std::string_view name() const override { return "information_schema.table_constraints"; }
  std::span<const std::string_view> columns() const override { return kConstraintColumns; }

  SqlResult<std::vector<Row>> produce(const Catalog& catalog, ProductionPoll& poll) const override {
    const buffer::CancelFlag* cancel = poll.flag();
    auto tables = listed_tables_by_name(catalog, cancel);
    if (!tables) return std::unexpected(std::move(tables.error()));
    std::vector<Row> rows;
    std::string_view table_name;
    // Callers pass generated names as temporary strings that end with the calling statement, so
    // the view itself must not be kept. The table name is not a parameter: it is read from the
    // captured `table_name`.
    auto add = [&](std::string_view constraint, std::string_view type) {
      rows.push_back({Value::text(kCatalogName), Value::text(kSchemaName), Value::text(constraint),
                      Value::text(kCatalogName), Value::text(kSchemaName), Value::text(table_name),
                      Value::text(type)});
    };
    // Steps count the items looked at, not the rows made. A table with 200 columns and no column
    // CHECKs adds no row for them but still makes 200 steps, so a cancel is noticed while they are
    // scanned.
    auto visit = [&]() { return poll.before_step(); };
    for (const ListedTable& listed : *tables) {
      const TableSchema& table = *listed.table;
      // Has to be set before the first `add` of each turn, or the rows would carry the previous
      // table's name.
      table_name = listed.name;
      if (auto s = visit(); !s) return std::unexpected(std::move(s.error()));
      // The step just above stands for the table itself, so the primary key takes none of its own.
      if (!table.primary_key.empty()) add(fmt::format("{}_pkey", listed.name), "PRIMARY KEY");
      for (const ForeignKeySchema& fk : table.foreign_keys) {
        if (auto s = visit(); !s) return std::unexpected(std::move(s.error()));
        add(foreign_key_name(fk, listed.name), "FOREIGN KEY");
      }
      for (const TableCheckConstraint& check : table.check_constraints) {
        if (auto s = visit(); !s) return std::unexpected(std::move(s.error()));
        add(check.name ? *check.name : fmt::format("{}_check", listed.name), "CHECK");
      }
      for (const ColumnSchema& column : table.columns) {
        if (auto s = visit(); !s) return std::unexpected(std::move(s.error()));
        // Either form of the check is enough for a row. An unnamed one on column "qty" of table
        // "orders" is listed as "orders_qty_check".
        if (!column.check_sql && !column.check_expr) continue;
        add(column.check_name ? *column.check_name
                              : fmt::format("{}_{}_check", listed.name, column.name),
            "CHECK");
      }
      for (const IndexDef& index : table.indexes) {
        if (auto s = visit(); !s) return std::unexpected(std::move(s.error()));
        // A unique index is listed under its own name, with no generated fallback. Other indexes
        // make a step but no row.
        if (index.unique) add(index.name, "UNIQUE");
      }
    }
    return rows;
  }
};

}  // namespace

// The class is local to this file, so callers hold the table only through the SystemTable
// interface.
std::shared_ptr<const SystemTable> make_key_column_usage_table() {
  return std::make_shared<KeyColumnUsageTable>();
}
std::shared_ptr<const SystemTable> make_table_constraints_table() {
  return std::make_shared<TableConstraintsTable>();
}

}  // namespace keldorn::sql
