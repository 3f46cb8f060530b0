/*
 * Checks which indexes are planned for keys and foreign keys that lack one, and what carrying out
 * the plan does. Tables are built in memory and handed to plan_constraint_indexes together with
 * by_parent_key, which supplies the collations a foreign key has to compare under. The
 * parameterized cases flatten the plan into "table:index" strings. The last test passes a plan to
 * run_constraint_index_plan with a recording builder and plans again over the result.
 */
#include "keldorn-sql/schema/constraint_index_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldorn::sql {
namespace {

struct Col {
  const char* name;
  ValueTag type;
  Collation collation = Collation::Binary;
};

// Key, foreign key and index column lists all hold positions in cols, counted from 0.
TableSchema table(std::string name, std::vector<Col> cols, std::vector<std::uint16_t> key,
                  std::vector<ForeignKeySchema> fks = {}, std::vector<IndexDef> indexes = {}) {
  TableParts parts;
  parts.name = std::move(name);
  for (std::size_t i = 0; i < cols.size(); ++i) {
    ColumnSchema c;
    c.name = cols[i].name;
    c.data_type = DataType::of(cols[i].type);
    c.collation = cols[i].collation;
    c.position = static_cast<std::uint16_t>(i);
    parts.columns.push_back(c);
  }
  parts.primary_key = std::move(key);
  parts.foreign_keys = std::move(fks);
  parts.indexes = std::move(indexes);
  return *build_physical_layout(std::move(parts));
}

// The referred columns stay empty, because by_parent_key pairs the child columns with the parent's
// primary key by order. A foreign key without a name gets one from its place in the list.
ForeignKeySchema fk(std::vector<std::uint16_t> columns, std::string parent,
                    std::optional<std::string> name = std::nullopt) {
  ForeignKeySchema f;
  f.name = std::move(name);
  f.columns = std::move(columns);
  f.foreign_table = std::move(parent);
  return f;
}

// All key parts share the one collation given.
IndexDef index(std::string name, std::vector<std::uint16_t> columns, bool unique = false,
               Collation collation = Collation::Binary) {
  IndexDef i;
  i.name = std::move(name);
  i.unique = unique;
  for (auto c : columns) i.key_parts.push_back(ColumnKey{c, collation});
  return i;
}

// The parent's key columns, in order, one per child column.
SqlResult<std::vector<std::optional<Collation>>> by_parent_key(const TableSchema& parent,
                                                               const ForeignKeySchema& f) {
  std::vector<std::optional<Collation>> out;
  for (std::uint16_t position : parent.primary_key) {
    out.push_back(effective_collation(parent.columns[position]));
  }
  // One collation is needed per child column. A parent key of two columns against a foreign key of
  // one is an error, not a partial match.
  if (out.size() != f.columns.size()) {
    return std::unexpected(SqlError::foreign_key_violation("foreign key column count mismatch"));
  }
  return out;
}

// "table:index" for every planned definition.
std::vector<std::string> planned(const std::vector<TableSchema>& tables) {
  auto plan = plan_constraint_indexes(tables, by_parent_key);
  EXPECT_TRUE(plan.has_value()) << plan.error().message();
  std::vector<std::string> out;
  // EXPECT does not stop the function, so a failed plan has to return here before it is read.
  if (!plan) return out;
  for (const auto& change : *plan) {
    // Names are collected in plan order, so the comparison with the expected list also checks the
    // order of tables and of indexes within a table.
    for (const auto& def : change.new_indexes) out.push_back(change.table + ":" + def.name);
  }
  return out;
}

struct PlanCase {
  const char* name;
  std::vector<TableSchema> tables;
  std::vector<std::string> expected;
};

class ConstraintIndexPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ConstraintIndexPlanTest, DefinesWhatIsMissing) {
  EXPECT_EQ(planned(GetParam().tables), GetParam().expected);
}

std::vector<PlanCase> plan_cases() {
  auto parent = table("p", {{"id", ValueTag::Integer}}, {0});
  // A text key under NoCase is the smallest table that needs an index for its key, since equal
  // keys may differ in their bytes.
  auto nocase_key = [](std::string name, std::vector<IndexDef> indexes = {}) {
    return table(std::move(name), {{"k", ValueTag::Text, Collation::NoCase}}, {0}, {},
                 std::move(indexes));
  };
  // Position 0 is the key, which leaves positions 1 to 3 free as foreign key columns.
  auto child = [&](std::vector<ForeignKeySchema> fks, std::vector<IndexDef> indexes = {}) {
    return table("t",
                 {{"id", ValueTag::Integer},
                  {"a", ValueTag::Integer},
                  {"b", ValueTag::Integer},
                  {"c", ValueTag::Integer}},
                 {0}, std::move(fks), std::move(indexes));
  };
  // The key has two columns, so a foreign key to q needs two as well, and their order starts to
  // matter.
  auto pair_parent = table("q", {{"x", ValueTag::Integer}, {"y", ValueTag::Integer}}, {0, 1});
  // Unnamed foreign keys are numbered by their place in the list: places 0 and 1 give __fk_t_0 and
  // __fk_t_1, while the one named f gives __fk_t_f, its parent "P" folding to "p". A name already
  // used on another table gets a suffix, so __pk_t becomes __pk_t_1. The shared tree name is
  // subtler: table t with index __pk_t and table t__ with index pk_t both spell t___pk_t when
  // joined by an underscore, so they clash although both the tables and the indexes differ.
  return {
      {"IntegerKeyNeedsNothing", {parent}, {}},
      {"BinaryTextKeyNeedsNothing", {table("t", {{"k", ValueTag::Text}}, {0})}, {}},
      {"NocaseKey", {nocase_key("t")}, {"t:__pk_t"}},
      {"IntervalKey",
       {table("t", {{"k", ValueTag::Interval, Collation::IntervalLength}}, {0})},
       {"t:__pk_t"}},
      {"BackedNocaseKey", {nocase_key("t", {index("u", {0}, true, Collation::NoCase)})}, {}},
      {"BinaryIndexDoesNotBackNocaseKey", {nocase_key("t", {index("u", {0}, true)})}, {"t:__pk_t"}},
      {"ForeignKeysNamedAndByPosition",
       {parent, child({fk({1}, "p"), fk({2}, "p"), fk({3}, "P", "f")})},
       {"t:__fk_t_0", "t:__fk_t_1", "t:__fk_t_f"}},
      {"OtherTableHoldsTheName",
       {nocase_key("t"), table("u", {{"id", ValueTag::Integer}}, {0}, {}, {index("__pk_t", {0})})},
       {"t:__pk_t_1"}},
      {"TreeNameSharedAcrossTables",
       {nocase_key("t"), table("t__", {{"id", ValueTag::Integer}}, {0}, {}, {index("pk_t", {0})})},
       {"t:__pk_t_1"}},
      {"ExistingIndexBacksForeignKey",
       {pair_parent, child({fk({1, 2}, "q")}, {index("i", {1, 2})})},
       {}},
      {"ColumnsInAnotherOrderDoNotBack",
       {pair_parent, child({fk({1, 2}, "q")}, {index("i", {2, 1})})},
       {"t:__fk_t_0"}},
      {"SelfReference",
       {table("t", {{"id", ValueTag::Integer}, {"up", ValueTag::Integer}}, {0}, {fk({1}, "t")})},
       {"t:__fk_t_0"}},
      {"TablesInNameOrder", {nocase_key("tb"), nocase_key("ta")}, {"ta:__pk_ta", "tb:__pk_tb"}},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, ConstraintIndexPlanTest, ::testing::ValuesIn(plan_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers both ways planning can fail: a parent that is not among the tables, and an error from the
// collation callback, which comes back unchanged.
TEST(ConstraintIndexPlan, Failures) {
  auto orphan =
      table("t", {{"id", ValueTag::Integer}, {"a", ValueTag::Integer}}, {0}, {fk({1}, "missing")});
  auto missing = plan_constraint_indexes(std::vector{orphan}, by_parent_key);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), SqlErrorKind::TableNotFound);
  auto pair_parent = table("q", {{"x", ValueTag::Integer}, {"y", ValueTag::Integer}}, {0, 1});
  // One child column faces the two key columns of q, so by_parent_key collects two collations and
  // refuses.
  auto short_fk =
      table("t", {{"id", ValueTag::Integer}, {"a", ValueTag::Integer}}, {0}, {fk({1}, "q")});
  auto mismatch = plan_constraint_indexes(std::vector{pair_parent, short_fk}, by_parent_key);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(),
            "FOREIGN KEY constraint violated: foreign key column count mismatch");
  // The message speaks of the table's primary key and its collation and does not mention the
  // generated index name.
  EXPECT_EQ(primary_key_collation_violation("t").message(),
            "unique constraint violated on index 'primary key of 't' under its declared "
            "collation'");
}

// Stands in for the real builder: it notes the names it is given, in call order, and reports
// success without storing anything.
class RecordingBuilder final : public ConstraintIndexBuilder {
 public:
  SqlResult<void> build(const TableSchema&, const IndexDef& index) override {
    built.push_back(index.name);
    return {};
  }
  SqlResult<void> save(const TableSchema& schema) override {
    saved.push_back(schema.name);
    return {};
  }
  std::vector<std::string> built;
  std::vector<std::string> saved;
};

// Carrying out a plan has to settle it. Planning again over the returned tables finds the key
// backed and yields nothing.
TEST(ConstraintIndexPlan, RunAppendsBuildsAndSavesThenNothingIsLeft) {
  // Rtrim is another collation under which keys with different bytes can be equal, so the plan is
  // not empty.
  std::vector<TableSchema> tables = {table("t", {{"k", ValueTag::Text, Collation::Rtrim}}, {0})};
  auto plan = plan_constraint_indexes(tables, by_parent_key);
  ASSERT_TRUE(plan.has_value());
  // With work to do and no builder, the run is refused. The same tables and plan are then used for
  // the real run.
  EXPECT_EQ(run_constraint_index_plan(tables, *plan, nullptr).error().kind(),
            SqlErrorKind::Unsupported);
  RecordingBuilder builder;
  auto changed = run_constraint_index_plan(tables, *plan, &builder);
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(builder.built, std::vector<std::string>{"__pk_t"});
  EXPECT_EQ(builder.saved, std::vector<std::string>{"t"});
  EXPECT_TRUE(planned(*changed).empty());
}

}  // namespace
}  // namespace keldorn::sql
