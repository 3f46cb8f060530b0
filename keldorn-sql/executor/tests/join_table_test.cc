// The build sides of a compiled join chain, the row emission over an integer table, and
// the primary-key bytes an equality selects.
#include "keldorn-sql/executor/join/join_table.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/executor/join/emit_join_rows.h"
#include "keldorn-sql/executor/join/encode_key_bounds.h"
#include "keldorn-sql/executor/tests/group_test_support.h"

namespace keldorn::sql {
namespace {

using namespace keldorn::sql::testing;

// The spec of a join on a single equality, left column against right column. The last true is
// keys_only: the equality is the whole join condition, with no further predicate left over.
JoinKeySpec one_pair(std::size_t left, std::size_t right) {
  return JoinKeySpec{{JoinKeyPair{left, right, true}}, {0}, true};
}

// "Unprepared", "Integer {1: [0], 2: [2]}" or "KeyIndex".
std::string describe(const JoinTable& t) {
  if (t.get_if<JoinTable::Unprepared>() != nullptr) return "Unprepared";
  if (t.get_if<JoinTable::KeyIndex>() != nullptr) return "KeyIndex";
  // Reached only after the two other kinds are ruled out, so the pointer is dereferenced without a
  // check. A further kind of table would need its own branch above.
  const auto& rows = t.get_if<JoinTable::IntegerTable>()->rows;
  std::vector<std::int64_t> keys;
  for (const auto& [k, list] : rows) keys.push_back(k);
  // Sorting keeps the text independent of the order in which the map yields its keys.
  std::sort(keys.begin(), keys.end());
  std::string out = "Integer {";
  for (std::int64_t k : keys) {
    // Only the first key directly follows the brace; after a key the text ends in a bracket, so a
    // comma goes in.
    if (out.back() != '{') out += ", ";
    out += fmt::format("{}: [{}]", k, fmt::join(rows.at(k), ", "));
  }
  return out + "}";
}

// Five steps, one per reason for a choice. Integer keys 1, NULL, 2, 1 give {1: [0, 3], 2: [2]},
// with the NULL row left out. A single real among the keys, or a second key pair, gives KeyIndex.
// A condition that is more than its keys, or has no keys at all, stays Unprepared.
TEST(JoinTableTest, EachStepGetsTheTableItsKeysAllow) {
  const std::vector<Row> integers = {{I(1)}, {N()}, {I(2)}, {I(1)}};
  const std::vector<Row> with_real = {{I(1)}, {R(2.5)}};
  const std::vector<Row> pairs = {{I(1), T("a")}};
  JoinKeySpec residual = one_pair(0, 0);
  residual.keys_only = false;
  const JoinKeySpec two{{{0, 0, true}, {1, 1, true}}, {0, 0}, true};
  // The spans only view the vectors above, which must outlive the builder.
  const std::vector<std::span<const Row>> rights = {integers, with_real, integers, integers, pairs};
  const std::vector<JoinKeySpec> specs = {one_pair(0, 0), one_pair(0, 0), residual, JoinKeySpec{},
                                          two};
  std::optional<SqlError> error;
  JoinTableBuilder builder = build_join_table(rights, specs, nullptr, error);
  std::vector<std::string> got;
  while (auto table = builder.next()) got.push_back(describe(*table));
  // next() returns nothing both at the end of the chain and on failure, so only the error slot
  // tells the two apart.
  EXPECT_FALSE(error.has_value());
  EXPECT_EQ(got, (std::vector<std::string>{"Integer {1: [0, 3], 2: [2]}", "KeyIndex", "Unprepared",
                                           "Unprepared", "KeyIndex"}));
}

// Three right sides but one spec: the builder yields one table, then ends without reporting an
// error.
TEST(JoinTableTest, StopsAtTheShorterList) {
  const std::vector<Row> rows = {{I(1)}};
  const std::vector<std::span<const Row>> rights = {rows, rows, rows};
  const std::vector<JoinKeySpec> specs = {one_pair(0, 0)};
  std::optional<SqlError> error;
  JoinTableBuilder builder = build_join_table(rights, specs, nullptr, error);
  EXPECT_TRUE(builder.next().has_value());
  EXPECT_FALSE(builder.next().has_value());
  EXPECT_FALSE(error.has_value());
}

// The flag is raised either before the first table or between the first and the second. In both
// cases the next call gives no table and fills the slot.
TEST(JoinTableTest, SetFlagFillsTheErrorSlot) {
  std::vector<Row> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back({I(i)});
  const std::vector<std::span<const Row>> rights = {rows, rows};
  const std::vector<JoinKeySpec> specs = {one_pair(0, 0), one_pair(0, 0)};
  for (bool set_before : {true, false}) {
    buffer::CancelFlag flag{0};
    std::optional<SqlError> error;
    // The builder is created before the flag is raised, so the error must come from next(). The
    // slot is written that late, and therefore has to outlive the builder.
    JoinTableBuilder builder = build_join_table(rights, specs, &flag, error);
    if (set_before) flag.store(1);
    if (!set_before) {
      ASSERT_TRUE(builder.next().has_value());
      flag.store(1);
    }
    EXPECT_FALSE(builder.next().has_value());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(), "storage error: the operation was cancelled");
    // A cancelled builder stays ended; another call does not resume with the following table.
    EXPECT_FALSE(builder.next().has_value());
  }
}

struct EmitCase {
  std::string name;
  JoinType type;
  std::string expected;
};

class EmitJoinRowsTest : public ::testing::TestWithParam<EmitCase> {};

// Left (k, v): 7 meets three right rows of key 7; NULL and 5 meet none. Right (k, w)
// holds a NULL key and a 9 that no left row meets.
TEST_P(EmitJoinRowsTest, RowsComeInLeftOrderWithRightRowOrder) {
  // The build side becomes {7: [0, 2, 4], 9: [3]}. Row 1 has a NULL key and is in no list, so
  // right and full joins must find it as unmatched in some other way than through the table.
  const std::vector<Row> right = {
      {I(7), I(1)}, {N(), I(2)}, {I(7), I(3)}, {I(9), I(4)}, {I(7), I(5)}};
  std::vector<Row> left = {{I(7), T("a")}, {N(), T("b")}, {I(5), T("c")}};
  std::optional<SqlError> error;
  const std::vector<std::span<const Row>> rights = {right};
  const std::vector<JoinKeySpec> specs = {one_pair(0, 0)};
  JoinTableBuilder builder = build_join_table(rights, specs, nullptr, error);
  auto table = builder.next();
  ASSERT_TRUE(table.has_value());
  // This points into the table held by the optional, which must stay alive until the rows are
  // emitted.
  const auto* integers = table->get_if<JoinTable::IntegerTable>();
  ASSERT_NE(integers, nullptr);
  CancellationPoll poll;
  // The two 2s match the widths of the left and right rows, and the null projection keeps all four
  // columns.
  JoinStep step{right, integers, 0, 2, 2, nullptr};
  auto rows = emit_join_rows(std::move(left), GetParam().type, step, poll);
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  EXPECT_EQ(render_rows(*rows), GetParam().expected);
}

// Unmatched left rows keep their place in left order, padded with NULLs on the right. Unmatched
// right rows, positions 1 and 3, come after everything else in right order, padded on the left.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EmitJoinRowsTest,
    ::testing::Values(
        EmitCase{"Inner", JoinType::Inner, "(7, 'a', 7, 1), (7, 'a', 7, 3), (7, 'a', 7, 5)"},
        EmitCase{"Left", JoinType::Left,
                 "(7, 'a', 7, 1), (7, 'a', 7, 3), (7, 'a', 7, 5), (NULL, 'b', NULL, NULL), "
                 "(5, 'c', NULL, NULL)"},
        EmitCase{"Right", JoinType::Right,
                 "(7, 'a', 7, 1), (7, 'a', 7, 3), (7, 'a', 7, 5), (NULL, NULL, NULL, 2), "
                 "(NULL, NULL, 9, 4)"},
        EmitCase{"Full", JoinType::FullOuter,
                 "(7, 'a', 7, 1), (7, 'a', 7, 3), (7, 'a', 7, 5), (NULL, 'b', NULL, NULL), "
                 "(5, 'c', NULL, NULL), (NULL, NULL, NULL, 2), (NULL, NULL, 9, 4)"}),
    [](const auto& info) { return info.param.name; });

// Positions count across the joined row. With a left width of 2, position 1 is the left row's
// second column and position 3 is the right row's second (3 - 2 = 1). Key 8 has no match, so its
// right pick is NULL.
TEST(EmitJoinRowsProjection, PicksFromBothSides) {
  const std::vector<Row> right = {{I(7), I(1)}, {I(7), I(3)}};
  JoinTable::IntegerTable table;
  // Built by hand, so the positions must agree with the rows in right.
  table.rows[7] = {0, 1};
  const std::vector<std::size_t> positions = {1, 3};
  const JoinProjection projection = plan_join_output(positions, 2);
  JoinStep step{right, &table, 0, 2, 2, &projection};
  CancellationPoll poll;
  auto rows = emit_join_rows({{I(7), T("a")}, {I(8), T("b")}}, JoinType::Left, step, poll);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(render_rows(*rows), "('a', 1), ('a', 3), ('b', NULL)");
}

// Each of the 600 left rows has exactly one match, so without the flag the join would succeed;
// with it, the caller gets the error and no partial rows.
TEST(EmitJoinRowsCancellation, SetFlagIsInterrupted) {
  JoinTable::IntegerTable table;
  std::vector<Row> right, left;
  for (int i = 0; i < 600; ++i) {
    right.push_back({I(i)});
    left.push_back({I(i)});
    table.rows[i] = {static_cast<std::uint32_t>(i)};
  }
  buffer::CancelFlag flag{1};
  CancellationPoll poll(&flag);
  JoinStep step{right, &table, 0, 1, 1, nullptr};
  auto rows = emit_join_rows(std::move(left), JoinType::Inner, step, poll);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().message(), "storage error: the operation was cancelled");
}

// Makes a table whose leading columns are the primary key, followed by a text column outside it.
// Integer and Text give k0, k1 and v with primary key {0, 1}.
TableSchema keyed_table(std::vector<ValueTag> key_types) {
  TableSchema t;
  t.name = "t";
  for (std::size_t i = 0; i < key_types.size(); ++i) {
    t.columns.push_back(column(fmt::format("k{}", i), key_types[i]));
    // The index serves as the column position only because key columns are added first.
    t.primary_key.push_back(static_cast<std::uint16_t>(i));
  }
  t.columns.push_back(column("v", ValueTag::Text));
  return t;
}

// Expected keys come from the row key encoder, so a case passes only if the bounds are byte for
// byte the key that encoder gives for the same values.
std::string key_of(std::vector<Value> values) {
  std::vector<std::uint8_t> key;
  encode_key_row(values, key);
  return fmt::format("{:02x}", fmt::join(key, ""));
}

struct KeyBoundsCase {
  std::string name;
  std::vector<ValueTag> key_types;
  std::vector<PrimaryKeyConstant> constants;
  std::string expected;  // hex bytes, "none", or "error: ..."
};

class EncodeKeyBoundsTest : public ::testing::TestWithParam<KeyBoundsCase> {};

TEST_P(EncodeKeyBoundsTest, GivesTheStoredKeyOrNone) {
  const KeyBoundsCase& c = GetParam();
  const std::vector<Value> params = {I(1), I(9)};
  // The parameters reach encode_key_bounds through this scope and not as an argument, so it must
  // be alive during the call.
  StatementParamsScope scope(params);
  auto key = encode_key_bounds(c.constants, keyed_table(c.key_types));
  std::string got;
  // Two layers: the outer result holds an error or an optional key, and an empty optional means no
  // single key is selected. The outer one is checked first, as it can't be dereferenced on
  // failure.
  if (!key) {
    got = "error: " + key.error().message();
  } else if (!*key) {
    got = "none";
  } else {
    got = fmt::format("{:02x}", fmt::join(**key, ""));
  }
  EXPECT_EQ(got, c.expected);
}

PrimaryKeyConstant lit(Value v) {
  return PrimaryKeyConstant{std::move(v)};
}
// Parameters are numbered from 1: with the values 1 and 9 bound, param(2) stands for 9.
PrimaryKeyConstant param(std::uint64_t n) {
  return PrimaryKeyConstant{n};
}

const std::vector<ValueTag> kInt = {ValueTag::Integer};
const std::vector<ValueTag> kIntText = {ValueTag::Integer, ValueTag::Text};

// A constant that can't equal a stored key gives none, not an error: 2.0 becomes the integer 2,
// but 2.5, NULL and the text '5' select nothing. So does a count of constants that differs from
// the key's. Only a parameter number outside the bound ones is an error.
INSTANTIATE_TEST_SUITE_P(
    Constants, EncodeKeyBoundsTest,
    ::testing::Values(
        KeyBoundsCase{"Literal", kInt, {lit(I(5))}, key_of({I(5)})},
        KeyBoundsCase{"Parameter", kInt, {param(2)}, key_of({I(9)})},
        KeyBoundsCase{"IntegralRealOnIntegerKey", kInt, {lit(R(2.0))}, key_of({I(2)})},
        KeyBoundsCase{"FractionalRealOnIntegerKey", kInt, {lit(R(2.5))}, "none"},
        KeyBoundsCase{"TextOnIntegerKey", kInt, {lit(T("5"))}, "none"},
        KeyBoundsCase{"IntervalOnIntegerKey", kInt, {lit(days(1))}, "none"},
        KeyBoundsCase{"NullOnIntegerKey", kInt, {lit(N())}, "none"},
        KeyBoundsCase{"ParameterPastTheCount",
                      kInt,
                      {param(3)},
                      "error: parameter count mismatch: expected 3, got 2"},
        KeyBoundsCase{"ParameterZero",
                      kInt,
                      {param(0)},
                      "error: parameter count mismatch: expected 0, got 2"},
        KeyBoundsCase{"CompositeKey", kIntText, {param(1), lit(T("x"))}, key_of({I(1), T("x")})},
        KeyBoundsCase{"PartOfCompositeKey", kIntText, {param(1)}, "none"},
        KeyBoundsCase{"MoreThanTheKey", kInt, {lit(I(1)), lit(I(2))}, "none"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql
