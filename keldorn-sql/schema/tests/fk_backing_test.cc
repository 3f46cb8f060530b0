/*
 * Covers which index may stand behind a primary key or a foreign key, and the marks a catalog
 * keeps about tables that still lack one. The backing tests resolve a foreign key against its
 * parent and then search the parent's indexes. The marker tests call put_table_schema repeatedly
 * and watch pending_fk_index_table and legacy_recovery_reason, which are worked out again as
 * tables are put. The last group deals with stored expressions that call volatile functions.
 */
#include "keldorn-sql/schema/fk_backing.h"

#include <gtest/gtest.h>

#include <functional>

#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_markers.h"
#include "keldorn-sql/schema/catalog_writes.h"
#include "keldorn-sql/schema/tests/catalog_test_support.h"

namespace keldorn::sql {
namespace {

using testing::make_table;

// An empty collation list gives Binary for every column. Otherwise the two lists must have the
// same length, because make_index_def stops at the shorter one.
IndexDef column_index(std::vector<std::uint16_t> columns, std::vector<Collation> collations,
                      bool unique) {
  return make_index_def("i", std::move(columns), std::move(collations), unique, std::nullopt,
                        nullptr);
}

// Child columns are given by position and parent columns by name. The names stay unresolved until
// resolve_fk_referenced_columns looks them up.
ForeignKeySchema fk_to(std::string parent, std::vector<std::uint16_t> columns,
                       std::vector<std::string> referred) {
  ForeignKeySchema fk;
  fk.columns = std::move(columns);
  fk.foreign_table = std::move(parent);
  fk.referred_columns = std::move(referred);
  return fk;
}

// The needs flag depends on the key column alone, while backs judges the given index against that
// key.
struct PkCase {
  std::string name;
  ValueTag type;
  Collation column;
  std::optional<IndexDef> index;
  bool needs;
  bool backs;
};

class PrimaryKeyBackingTest : public ::testing::TestWithParam<PkCase> {};

TEST_P(PrimaryKeyBackingTest, AcceptsOnlyTheMatchingEqualityIndex) {
  const PkCase& c = GetParam();
  // The key is code at position 0. The column v exists so that an index can have a second part.
  TableSchema table = make_table("p", {{"code", c.type, c.column}, {"v"}});
  EXPECT_EQ(primary_key_needs_equality_index(table), c.needs);
  if (c.index) {
    EXPECT_EQ(index_backs_primary_key(table, *c.index), c.backs);
  }
}

// A partial index covers only rows that meet its predicate, so it cannot vouch for uniqueness in
// the whole table.
IndexDef partial(IndexDef index) {
  index.predicate_sql = "v > 0";
  return index;
}

// Each rejected index would let equal keys through or miss some of them. A Binary index on a
// NoCase key takes "a" and "A" as different, and one with v as an extra part accepts both as long
// as v differs. The integer key shows the other side: it needs no index, and even a unique one on
// its column does not count as backing.
INSTANTIATE_TEST_SUITE_P(
    Keys, PrimaryKeyBackingTest,
    ::testing::Values(PkCase{"IntegerNeedsNone", ValueTag::Integer, Collation::Binary,
                             column_index({0}, {}, true), false, false},
                      PkCase{"NoCaseUniqueNoCase", ValueTag::Text, Collation::NoCase,
                             column_index({0}, {Collation::NoCase}, true), true, true},
                      PkCase{"NoCaseUniqueBinary", ValueTag::Text, Collation::NoCase,
                             column_index({0}, {Collation::Binary}, true), true, false},
                      PkCase{"NoCaseNotUnique", ValueTag::Text, Collation::NoCase,
                             column_index({0}, {Collation::NoCase}, false), true, false},
                      PkCase{"NoCasePartial", ValueTag::Text, Collation::NoCase,
                             partial(column_index({0}, {Collation::NoCase}, true)), true, false},
                      PkCase{"NoCaseExtraKey", ValueTag::Text, Collation::NoCase,
                             column_index({0, 1}, {Collation::NoCase, Collation::Binary}, true),
                             true, false},
                      PkCase{"IntervalUnderIntervalLength", ValueTag::Interval,
                             Collation::IntervalLength,
                             column_index({0}, {Collation::IntervalLength}, true), true, true},
                      PkCase{"IntervalUnderBinary", ValueTag::Interval, Collation::IntervalLength,
                             column_index({0}, {Collation::Binary}, true), true, false},
                      PkCase{"IntervalUnderNoCase", ValueTag::Interval, Collation::IntervalLength,
                             column_index({0}, {Collation::NoCase}, true), true, false}),
    [](const auto& info) { return info.param.name; });

// The error text doubles as the expected outcome: empty means that an index must be found.
struct FkCase {
  std::string name;
  Collation referenced_collation;
  std::vector<std::string> referred;
  std::optional<IndexDef> parent_index;
  std::string error;  // empty when backed
};

class ForeignKeyBackingTest : public ::testing::TestWithParam<FkCase> {};

TEST_P(ForeignKeyBackingTest, FindsAUniquePlainIndexInKeyOrder) {
  const FkCase& c = GetParam();
  // Positions in the parent are id 0, a 1 and b 2, which is what the index lists in the cases
  // refer to. The case's collation applies to column a only.
  TableSchema parent = make_table(
      "p", {{"id"}, {"a", ValueTag::Text, c.referenced_collation}, {"b", ValueTag::Text}});
  if (c.parent_index) parent.indexes.push_back(*c.parent_index);
  std::vector<std::uint16_t> local(c.referred.size());
  // No child table exists in this test, so the child positions simply count up from 1, one for
  // each referred column.
  for (std::size_t i = 0; i < local.size(); ++i) local[i] = static_cast<std::uint16_t>(i + 1);
  auto resolved = resolve_fk_referenced_columns(parent, fk_to("p", local, c.referred));
  ASSERT_TRUE(resolved.has_value());
  auto backing = find_fk_backing_index(parent, *resolved);
  if (c.error.empty()) {
    ASSERT_TRUE(backing.has_value()) << backing.error().message();
  } else {
    ASSERT_FALSE(backing.has_value());
    EXPECT_EQ(backing.error().message(), c.error);
  }
}

// The search gives this one message whatever made the indexes unsuitable: order, predicate,
// missing uniqueness, an extra part or the collation.
const std::string kNoUnique =
    "FOREIGN KEY constraint violated: no compatible unique index backs the referenced columns in "
    "'p'";

// Collations need not be equal, but the index must be at least as strict as the column. Unique
// under NoCase rules out "a" next to "A", hence also two identical values, so it serves a Binary
// column. Unique under Binary allows both spellings, and a NoCase reference could then match two
// rows. Column order counts as well: an index on (b, a) does not back a reference to (a, b).
INSTANTIATE_TEST_SUITE_P(
    Keys, ForeignKeyBackingTest,
    ::testing::Values(
        FkCase{"UniqueOnAB", Collation::Binary, {"a", "b"}, column_index({1, 2}, {}, true), ""},
        FkCase{
            "UniqueOnBA", Collation::Binary, {"a", "b"}, column_index({2, 1}, {}, true), kNoUnique},
        FkCase{"Partial",
               Collation::Binary,
               {"a", "b"},
               partial(column_index({1, 2}, {}, true)),
               kNoUnique},
        FkCase{
            "NotUnique", Collation::Binary, {"a", "b"}, column_index({1, 2}, {}, false), kNoUnique},
        FkCase{"ExtraKey",
               Collation::Binary,
               {"a", "b"},
               column_index({1, 2, 0}, {}, true),
               kNoUnique},
        FkCase{"BinaryAcceptsNoCase",
               Collation::Binary,
               {"a"},
               column_index({1}, {Collation::NoCase}, true),
               ""},
        FkCase{"NoCaseRejectsBinary",
               Collation::NoCase,
               {"a"},
               column_index({1}, {Collation::Binary}, true),
               kNoUnique},
        FkCase{"ColumnNamesFold", Collation::Binary, {"A"}, column_index({1}, {}, true), ""}),
    [](const auto& info) { return info.param.name; });

// Success with a null pointer means that the primary key itself does the job. Callers have to tell
// this apart from an error, which also comes without an index.
TEST(ForeignKeyBacking, AnIntegerPrimaryKeyBacksItself) {
  TableSchema parent = make_table("p", {{"id"}});
  auto resolved = resolve_fk_referenced_columns(parent, fk_to("p", {1}, {"id"}));
  ASSERT_TRUE(resolved.has_value());
  auto backing = find_fk_backing_index(parent, *resolved);
  ASSERT_TRUE(backing.has_value());
  EXPECT_EQ(*backing, nullptr);
}

// A NoCase key cannot back itself, so the null answer of the integer case is not given here and
// the lookup fails until the index is added.
TEST(ForeignKeyBacking, ANoCasePrimaryKeyNeedsItsEqualityIndex) {
  TableSchema parent = make_table("p", {{"code", ValueTag::Text, Collation::NoCase}});
  auto resolved = resolve_fk_referenced_columns(parent, fk_to("p", {1}, {"code"}));
  auto backing = find_fk_backing_index(parent, *resolved);
  ASSERT_FALSE(backing.has_value());
  EXPECT_EQ(backing.error().message(),
            "FOREIGN KEY constraint violated: no equality index backs the primary key in 'p'");
  parent.indexes.push_back(column_index({0}, {Collation::NoCase}, true));
  // The resolved columns are reused as they are, since adding an index does not change the
  // parent's column positions.
  backing = find_fk_backing_index(parent, *resolved);
  ASSERT_TRUE(backing.has_value());
  // The pointer leads into the parent's own index vector, so it is good only as long as that
  // vector is not changed.
  EXPECT_EQ(*backing, &parent.indexes[0]);
}

TEST(ForeignKeyBacking, ResolutionErrorsNameTheFault) {
  TableSchema parent = make_table("p", {{"id"}, {"code", ValueTag::Text}});
  // The error repeats the name as the foreign key spells it, not a folded form.
  auto missing = resolve_fk_referenced_columns(parent, fk_to("p", {1}, {"Nope"}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "column 'Nope' not found");
  // Two child columns against one referred column: the lists must pair up one to one.
  auto mismatch = resolve_fk_referenced_columns(parent, fk_to("p", {1, 2}, {"id"}));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(),
            "FOREIGN KEY constraint violated: foreign key column count mismatch");
  // "Code" folds to the column code, which stands at position 1.
  auto folded = resolve_fk_referenced_columns(parent, fk_to("p", {1}, {"Code"}));
  ASSERT_TRUE(folded.has_value());
  EXPECT_EQ(folded->positions, (std::vector<std::uint16_t>{1}));
}

// Parent and child are one table here, so the reference has to resolve even though the catalog was
// empty before the put.
TEST(CatalogMarkers, ASelfReferenceIsResolvedAgainstTheTableItself) {
  Catalog catalog;
  TableSchema node = make_table("Node", {{"id"}, {"parent"}});
  node.foreign_keys.push_back(fk_to("Node", {1}, {"id"}));
  ASSERT_TRUE(put_table_schema(catalog, node).has_value());
  EXPECT_EQ(catalog.pending_fk_index_table, "Node") << "no child-side index yet";
  // The child side needs an index to find referencing rows. It need not be unique, as many
  // children may share a parent.
  node.indexes.push_back(column_index({1}, {}, false));
  // Putting the table again replaces the stored schema, and the mark is worked out afresh and
  // cleared.
  ASSERT_TRUE(put_table_schema(catalog, node).has_value());
  EXPECT_FALSE(catalog.pending_fk_index_table.has_value());
}

// The mark has room for a single table name. Repairing the reported table must bring up the other
// one, so that repeated repairs reach both.
TEST(CatalogMarkers, OnlyOneOfTwoUnbackedTablesIsReportedAtATime) {
  Catalog catalog;
  ASSERT_TRUE(put_table_schema(catalog, make_table("p", {{"id"}})).has_value());
  for (std::string name : {"c1", "c2"}) {
    TableSchema child = make_table(name, {{"id"}, {"p_id"}});
    // "P" names the parent stored as "p", so parent names fold too.
    child.foreign_keys.push_back(fk_to("P", {1}, {"id"}));
    ASSERT_TRUE(put_table_schema(catalog, child).has_value());
  }
  ASSERT_TRUE(catalog.pending_fk_index_table.has_value());
  // The test does not assume whether c1 or c2 is reported first.
  const std::string first = *catalog.pending_fk_index_table;
  // The schema is repaired as a copy and put back. Changing the stored table in place would bypass
  // the update of the mark.
  TableSchema repaired = catalog.tables.at(first);
  repaired.indexes.push_back(column_index({1}, {}, false));
  ASSERT_TRUE(put_table_schema(catalog, repaired).has_value());
  ASSERT_TRUE(catalog.pending_fk_index_table.has_value());
  EXPECT_NE(*catalog.pending_fk_index_table, first);
}

TEST(CatalogMarkers, AMissingParentMarksTheChild) {
  Catalog catalog;
  TableSchema child = make_table("c", {{"id"}, {"p_id"}});
  child.foreign_keys.push_back(fk_to("gone", {1}, {"id"}));
  // The child's own index is in place, which leaves the absent parent as the only cause of the
  // mark. The put itself still succeeds.
  child.indexes.push_back(column_index({1}, {}, false));
  ASSERT_TRUE(put_table_schema(catalog, child).has_value());
  EXPECT_EQ(catalog.pending_fk_index_table, "c");
}

// The schema comes from a callable, so its expressions are parsed inside the running test and not
// while the cases are being listed.
struct VolatileCase {
  std::string name;
  std::function<TableSchema()> table;
  std::optional<std::string> reason;
};

TableSchema with_index(TableSchema table, IndexDef index) {
  table.indexes.push_back(std::move(index));
  return table;
}

class LegacyRecoveryTest : public ::testing::TestWithParam<VolatileCase> {};

TEST_P(LegacyRecoveryTest, NamesTheFirstVolatileStoredExpression) {
  Catalog catalog;
  // A volatile expression does not make the put fail. The table goes in and the catalog records
  // the reason.
  auto put = put_table_schema(catalog, GetParam().table());
  ASSERT_TRUE(put.has_value()) << put.error().message();
  // Optionals are compared as a whole, so a case without a reason also checks that none was
  // recorded.
  EXPECT_EQ(catalog.legacy_recovery_reason, GetParam().reason);
  if (GetParam().reason) {
    EXPECT_EQ(legacy_recovery_error(*GetParam().reason).message(),
              "unsupported: legacy catalog recovery required: " + *GetParam().reason +
                  "; only DROP INDEX, DROP TABLE, or ALTER TABLE DROP COLUMN is allowed until "
                  "every volatile persisted expression is removed");
  }
}

// The key part carries both the parsed tree and its SQL text.
IndexDef expression_index(std::string sql) {
  IndexDef index;
  index.name = "ix";
  index.key_parts.push_back(ExpressionKey{testing::parsed(sql), sql});
  return index;
}

// Unlike partial, this passes the parsed predicate along with its text. The index key is the plain
// column at position 0, so the predicate is the only expression that can be volatile.
IndexDef partial_index(std::string sql) {
  IndexDef index = make_index_def("px", {0}, {}, false, sql, testing::parsed(sql));
  return index;
}

// Generated columns, index key expressions and partial index predicates are reported, each with
// its own wording that names where the call stands. A default may call RANDOM() without being
// reported.
INSTANTIATE_TEST_SUITE_P(
    Expressions, LegacyRecoveryTest,
    ::testing::Values(
        VolatileCase{"GeneratedRandom",
                     [] {
                       return make_table(
                           "t", {{"id"}, {"c", ValueTag::Real, Collation::Binary, "RANDOM()"}});
                     },
                     "generated column \"t.c\" calls volatile function RANDOM()"},
        VolatileCase{"DefaultRandom",
                     [] {
                       // The empty fourth field means no generated expression, which moves
                       // RANDOM() into the default.
                       return make_table(
                           "t", {{"id"}, {"r", ValueTag::Real, Collation::Binary, "", "RANDOM()"}});
                     },
                     std::nullopt},
        VolatileCase{"GeneratedArithmetic",
                     [] {
                       // A generated column as such is fine: id + 1 gives the same result for the
                       // same row.
                       return make_table(
                           "t", {{"id"}, {"c", ValueTag::Integer, Collation::Binary, "id + 1"}});
                     },
                     std::nullopt},
        VolatileCase{
            "ExpressionKeyNow",
            [] { return with_index(make_table("t", {{"id"}}), expression_index("NOW()")); },
            "expression key of index \"ix\" on table \"t\" calls volatile function "
            "NOW()"},
        VolatileCase{
            "PartialPredicateRandom",
            [] { return with_index(make_table("t", {{"id"}}), partial_index("id > RANDOM()")); },
            "predicate of partial index \"px\" on table \"t\" calls volatile "
            "function RANDOM()"}),
    [](const auto& info) { return info.param.name; });

// The reason must not outlive its cause. Replacing t by a version without the generated column
// leaves no volatile expression in the catalog, and the next put clears the reason.
TEST(CatalogMarkers, DroppingTheLastVolatileExpressionClearsTheReason) {
  Catalog catalog;
  ASSERT_TRUE(
      put_table_schema(
          catalog, make_table("t", {{"id"}, {"c", ValueTag::Real, Collation::Binary, "RANDOM()"}}))
          .has_value());
  ASSERT_TRUE(catalog.legacy_recovery_reason.has_value());
  ASSERT_TRUE(put_table_schema(catalog, make_table("t", {{"id"}})).has_value());
  EXPECT_FALSE(catalog.legacy_recovery_reason.has_value());
}

}  // namespace
}  // namespace keldorn::sql
