// The producers over catalogs built by hand, for what SQL cannot create here or cannot
// show: trigger listings and their action order, materialized views, another
// connection's TEMP tables, the polls of a set flag, and the sort with a flag agreeing
// with the sort without one.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/schema/tests/catalog_test_support.h"
#include "keldorn-sql/system_tables/register_system_tables.h"

namespace keldorn::sql {
namespace {

using testing::ColumnSpec;
using testing::make_table;

TriggerDef trigger(std::string name, std::string target, TriggerTiming timing,
                   std::vector<TriggerEvent::Kind> events,
                   TriggerGranularity granularity = TriggerGranularity::ForEachRow) {
  TriggerDef t;
  t.name = std::move(name);
  t.target = std::move(target);
  t.timing = timing;
  for (TriggerEvent::Kind kind : events) t.events.push_back(TriggerEvent{kind, {}});
  t.granularity = granularity;
  t.body_sql = "INSERT INTO audit VALUES (1)";
  // Microseconds since the Unix epoch: 1,705,314,600 seconds is 2024-01-15 10:30:00 UTC, the text
  // the trigger test expects.
  t.created = 1'705'314'600'000'000;
  return t;
}

void add_table(Catalog& catalog, TableSchema table) {
  // Taken before the move below, which takes the name away with the table.
  std::string key = ascii_lower(table.name);
  catalog.tables.insert_or_assign(std::move(key), std::move(table));
}

// One column of the result as display text. A null value comes out as the text NULL, so where the
// difference matters a test must ask is_null on the value itself.
std::vector<std::string> texts(const QueryResult& result, std::size_t column) {
  std::vector<std::string> out;
  for (const Row& row : result.rows) {
    out.push_back(display_value(row[column]));
  }
  return out;
}

class SystemTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { register_system_tables(catalog); }

  // Looks the name up and checks the result's shape, each row as wide as the column list. Failures
  // use EXPECT and an early return, because the ASSERT macros need a function returning void; the
  // test then goes on with an empty result.
  QueryResult read(std::string_view name, const buffer::CancelFlag* cancel = nullptr) {
    const SystemTable* table = lookup_system_table(catalog, name);
    EXPECT_NE(table, nullptr) << name;
    if (table == nullptr) return {};
    auto rows = table->rows(catalog, cancel);
    EXPECT_TRUE(rows.has_value()) << name << ": " << rows.error().message();
    if (!rows) return {};
    EXPECT_EQ(rows->columns.size(), table->columns().size());
    for (const Row& row : rows->rows) EXPECT_EQ(row.size(), rows->columns.size()) << name;
    return std::move(*rows);
  }

  Catalog catalog;
};

TEST_F(SystemTablesTest, RegistryHoldsTheNineNamesAndTheZoneAliases) {
  EXPECT_EQ(catalog.system_tables.size(), 9u);
  for (std::string_view name :
       {"pg_timezone_names", "pg_timezone_abbrevs", "information_schema.tables",
        "information_schema.columns", "information_schema.key_column_usage",
        "information_schema.table_constraints", "information_schema.triggers",
        "keldorn_triggers_status", "pg_matviews"}) {
    const SystemTable* table = lookup_system_table(catalog, name);
    ASSERT_NE(table, nullptr) << name;
    EXPECT_EQ(table->name(), name);
  }
  // Pointers are compared, so an alias must reach the very object registered under the pg_ name,
  // not an equal one.
  EXPECT_EQ(lookup_system_table(catalog, "timezone_names"),
            lookup_system_table(catalog, "pg_timezone_names"));
  EXPECT_EQ(lookup_system_table(catalog, "timezone_abbrevs"),
            lookup_system_table(catalog, "pg_timezone_abbrevs"));
  // A bare name, a schema prefix that is not registered, mixed case and the empty name must all
  // miss: the lookup does not fold case or strip anything.
  for (std::string_view name : {"tables", "pg_catalog.pg_matviews", "Pg_Matviews", ""}) {
    EXPECT_EQ(lookup_system_table(catalog, name), nullptr) << name;
  }
}

TEST_F(SystemTablesTest, TriggersListEveryEventWithItsActionOrder) {
  // Stored as y, x, z, w so that the listing order can come only from the sort. w has two events
  // and so gives two rows, and it is the only statement trigger.
  catalog.triggers["t"] = {trigger("y", "t", TriggerTiming::Before, {TriggerEvent::Kind::Insert}),
                           trigger("x", "t", TriggerTiming::Before, {TriggerEvent::Kind::Insert}),
                           trigger("z", "t", TriggerTiming::After, {TriggerEvent::Kind::Insert}),
                           trigger("w", "t", TriggerTiming::After,
                                   {TriggerEvent::Kind::Delete, TriggerEvent::Kind::Insert},
                                   TriggerGranularity::ForEachStatement)};
  catalog.triggers["t"][3].referencing = TransitionTables{"nt", std::nullopt};
  catalog.triggers["t"][3].when_sql = "1 = 1";
  catalog.triggers["a"] = {
      trigger("q", "a", TriggerTiming::InsteadOf, {TriggerEvent::Kind::Update})};
  catalog.triggers["a"][0].enabled = false;

  QueryResult rows = read("information_schema.triggers");
  EXPECT_EQ(texts(rows, 2), (std::vector<std::string>{"q", "w", "w", "x", "y", "z"}));
  EXPECT_EQ(texts(rows, 3),
            (std::vector<std::string>{"UPDATE", "DELETE", "INSERT", "INSERT", "INSERT", "INSERT"}));
  // Counted per table, event, timing and granularity: x and y are both BEFORE INSERT row triggers
  // on t, so they get 1 and 2. z is AFTER and w is per statement, so each starts at 1 again, and
  // w's DELETE and INSERT are counted apart.
  EXPECT_EQ(texts(rows, 7), (std::vector<std::string>{"1", "1", "1", "1", "2", "1"}));
  EXPECT_EQ(texts(rows, 8),
            (std::vector<std::string>{"NULL", "1 = 1", "1 = 1", "NULL", "NULL", "NULL"}));
  EXPECT_EQ(texts(rows, 10),
            (std::vector<std::string>{"ROW", "STATEMENT", "STATEMENT", "ROW", "ROW", "ROW"}));
  EXPECT_EQ(texts(rows, 11), (std::vector<std::string>{"INSTEAD OF", "AFTER", "AFTER", "BEFORE",
                                                       "BEFORE", "AFTER"}));
  // The transition tables of w name only a new table, so the old-table column stays NULL
  // throughout and nt shows up in the next one, once per event.
  EXPECT_EQ(texts(rows, 12), (std::vector<std::string>(6, "NULL")));
  EXPECT_EQ(texts(rows, 13),
            (std::vector<std::string>{"NULL", "nt", "nt", "NULL", "NULL", "NULL"}));
  EXPECT_TRUE(rows.rows[0][14].is_null());
  EXPECT_TRUE(rows.rows[0][15].is_null());
  EXPECT_EQ(rows.rows[0][16].tag(), ValueTag::Timestamp);
  EXPECT_EQ(texts(rows, 16)[0], "2024-01-15 10:30:00");

  QueryResult status = read("keldorn_triggers_status");
  EXPECT_EQ(texts(status, 0), (std::vector<std::string>{"q", "w", "x", "y", "z"}));
  EXPECT_EQ(texts(status, 1), (std::vector<std::string>{"a", "t", "t", "t", "t"}));
  // q is disabled but still has its row in both listings; only this flag tells.
  EXPECT_EQ(texts(status, 2), (std::vector<std::string>{"FALSE", "TRUE", "TRUE", "TRUE", "TRUE"}));
}

TEST_F(SystemTablesTest, MaterializedViewsAndTheirStorageTables) {
  TableSchema indexed = make_table("m_indexed", {{"id"}});
  IndexDef index{};
  index.name = "m_indexed_id";
  indexed.indexes.push_back(std::move(index));
  add_table(catalog, std::move(indexed));
  add_table(catalog, make_table("m_plain", {{"id"}}));
  add_table(catalog, make_table("base", {{"id"}}));
  catalog.matviews["m_plain"] = MatviewDef{"m_plain", "SELECT 2", "m_plain", 0, false};
  catalog.matviews["m_indexed"] = MatviewDef{"m_indexed", "SELECT 1", "m_indexed", 0, true};
  // Its storage table does not exist: the view is still listed, with FALSE in the index column.
  catalog.matviews["m_gone"] = MatviewDef{"m_gone", "SELECT 3", "missing_storage", 0, true};

  QueryResult matviews = read("pg_matviews");
  EXPECT_EQ(texts(matviews, 1), (std::vector<std::string>{"m_gone", "m_indexed", "m_plain"}));
  // Column 4 follows the storage table's indexes, so only m_indexed is TRUE; column 5 follows the
  // last member of MatviewDef.
  EXPECT_EQ(texts(matviews, 4), (std::vector<std::string>{"FALSE", "TRUE", "FALSE"}));
  EXPECT_EQ(texts(matviews, 5), (std::vector<std::string>{"TRUE", "TRUE", "FALSE"}));
  EXPECT_EQ(texts(matviews, 6), (std::vector<std::string>{"SELECT 3", "SELECT 1", "SELECT 2"}));
  EXPECT_EQ(texts(matviews, 2), (std::vector<std::string>(3, "keldorn")));
  EXPECT_EQ(texts(matviews, 3), (std::vector<std::string>(3, "NULL")));

  QueryResult tables = read("information_schema.tables");
  EXPECT_EQ(texts(tables, 2), (std::vector<std::string>{"base", "m_gone", "m_indexed", "m_plain"}));
  EXPECT_EQ(texts(tables, 3), (std::vector<std::string>{"BASE TABLE", "MATERIALIZED VIEW",
                                                        "MATERIALIZED VIEW", "MATERIALIZED VIEW"}));
  // The storage tables' columns are still listed.
  EXPECT_EQ(texts(read("information_schema.columns"), 2),
            (std::vector<std::string>{"base", "m_indexed", "m_plain"}));
}

TEST_F(SystemTablesTest, TempTablesOfThisConnectionOnlyUnderTheirTempNames) {
  add_table(catalog, make_table("__temp_5_scratch", {{"id"}}));
  add_table(catalog, make_table("__temp_9_theirs", {{"id"}}));
  add_table(catalog, make_table("t", {{"id"}}));
  // The alias makes __temp_5_scratch this connection's own table, listed as scratch.
  // __temp_9_theirs has no alias here and must stay out of the listings.
  catalog.relation_aliases["scratch"] = "__temp_5_scratch";
  for (std::string_view name : {"information_schema.tables", "information_schema.columns"}) {
    EXPECT_EQ(texts(read(name), 2), (std::vector<std::string>{"scratch", "t"})) << name;
  }
  EXPECT_EQ(texts(read("information_schema.table_constraints"), 2),
            (std::vector<std::string>{"scratch_pkey", "t_pkey"}));
}

TEST_F(SystemTablesTest, ASetFlagInterruptsEveryTable) {
  add_table(catalog, make_table("t", {{"id"}}));
  buffer::CancelFlag flag{1};
  // Walks the registry itself, so a newly registered table is covered without a change here. The
  // trigger and matview tables have nothing to list in this catalog, so their error must come from
  // a poll that does not depend on rows.
  for (const auto& [name, table] : catalog.system_tables) {
    auto rows = table->rows(catalog, &flag);
    ASSERT_FALSE(rows.has_value()) << name;
    EXPECT_EQ(rows.error().message(), "storage error: the operation was cancelled") << name;
  }
}

TEST_F(SystemTablesTest, AClearFlagSortsAsNoFlagDoes) {
  // Past one run of the interruptible sort, in an order the map does not give.
  for (int i = 0; i < 1500; ++i) {
    // 7919 shares no factor with 1500, so the remainders take each value from 0 to 1499 once and
    // no table replaces another: i = 0, 1, 2 gives t0, t419, t838.
    add_table(catalog, make_table(fmt::format("t{}", (i * 7919) % 1500), {{"id"}, {"v"}}));
  }
  // A clear flag still selects the interruptible sort, while the null flag of the plain read
  // selects the other one.
  buffer::CancelFlag flag{0};
  struct Listing {
    std::string_view name;
    std::size_t table_name_column;
  };
  for (const Listing& listing :
       {Listing{"information_schema.tables", 2}, Listing{"information_schema.columns", 2},
        Listing{"information_schema.key_column_usage", 5}}) {
    QueryResult plain = read(listing.name);
    QueryResult polled = read(listing.name, &flag);
    EXPECT_EQ(plain.columns, polled.columns) << listing.name;
    for (std::size_t c = 0; c < plain.columns.size(); ++c) {
      EXPECT_EQ(texts(plain, c), texts(polled, c)) << listing.name;
    }
    std::vector<std::string> names = texts(plain, listing.table_name_column);
    // Two rows per table in columns, for id and v, which makes 3000; one per table elsewhere, as
    // the key has a single column.
    EXPECT_EQ(names.size(), 1500u * (listing.name == "information_schema.columns" ? 2 : 1));
    // The order is bytewise, so t10 stands before t2.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << listing.name;
  }
}

}  // namespace
}  // namespace keldorn::sql
