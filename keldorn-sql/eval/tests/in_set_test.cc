// IN over a prepared constant set: the member set itself (distinct under SQL equality,
// one hash probe) and the evaluator's answer, by the hashed and the linear path.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "eval_test_support.h"
#include "keldorn-sql/eval/collated_comparison.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/types/value_hash.h"

namespace keldorn::sql {
namespace {

// insert answers true only when the value was kept. Real 1.0 is refused because Integer 1 is
// already there, 0.0 because -0.0 is, and NULL is refused without being a duplicate. That leaves
// three members: Integer 1, Real -0.0 and the text a.
TEST(InSetValues, KeepsTheFirstOfEachEqualValueInOrder) {
  InSetValues set;
  EXPECT_TRUE(set.insert(Value::integer(1)));
  EXPECT_FALSE(set.insert(Value::real(1.0)));
  EXPECT_TRUE(set.insert(Value::real(-0.0)));
  EXPECT_FALSE(set.insert(Value::real(0.0)));
  EXPECT_FALSE(set.insert(Value::null()));
  EXPECT_TRUE(set.insert(Value::text("a")));
  EXPECT_FALSE(set.insert(Value::text("a")));
  ASSERT_EQ(set.size(), 3u);
  // The check uses identical because the refused Real 1.0 equals Integer 1 under SQL, so an
  // equality test could not tell which of the two had been kept.
  EXPECT_TRUE(identical(set.values()[0], Value::integer(1)));
  EXPECT_TRUE(identical(set.values()[1], Value::real(-0.0)));
  EXPECT_TRUE(set.contains(Value::real(1.0)));
  // Integer 0 has to find the Real -0.0, so values that are equal across kind or sign must also
  // hash alike; otherwise the single probe would miss them.
  EXPECT_TRUE(set.contains(Value::integer(0)));
  EXPECT_FALSE(set.contains(Value::text("A")));
  EXPECT_FALSE(set.contains(Value::null()));
}

// NaN equals nothing, not even another NaN, so a second one counts as distinct and the size grows
// to 2. For the same reason a lookup with NaN fails although two are stored.
TEST(InSetValues, NanIsKeptEachTimeAndNeverFound) {
  InSetValues set;
  EXPECT_TRUE(set.insert(Value::real(std::nan(""))));
  EXPECT_TRUE(set.insert(Value::real(std::nan(""))));
  EXPECT_EQ(set.size(), 2u);
  EXPECT_FALSE(set.contains(Value::real(std::nan(""))));
}

// Values from a small domain, so that equal values of different kinds meet often.
Value small_value(std::mt19937_64& rng) {
  // n runs from 0 to 11 and is drawn before the kind is chosen, so the same small numbers turn up
  // as Integer, Real and array elements.
  const auto n = static_cast<std::int64_t>(rng() % 12);
  switch (rng() % 7) {
    case 0:
    case 1:
      return Value::integer(n);
    case 2:
      // Zero becomes -0.0, to be met by Integer 0. Other numbers stay whole or are halved: 4 gives
      // 4.0 or 2.0, which equal Integers in the domain, while 3 may give 1.5, which equals none.
      return Value::real(n == 0 ? -0.0 : static_cast<double>(n) / (rng() % 2 ? 1 : 2));
    case 3:
      return Value::text(std::string(1, static_cast<char>('a' + n % 4)));
    case 4:
      return Value::boolean(n % 2);
    case 5:
      // The elements mix an Integer of 0 to 2 with a Real of 0.0 or 1.0, so just six different
      // arrays exist and repeats are frequent.
      return Value::array({Value::integer(n % 3), Value::real(static_cast<double>(n % 2))});
    default:
      // Within this branch, one value of n in twelve gives NaN and the others give NULL, the two
      // values a lookup must never find.
      return n == 0 ? Value::real(std::nan("")) : Value::null();
  }
}

// Checks the hashed lookup against a plain scan with value_eq on random sets. The seed is fixed,
// so a failing round number names the same data on the next run.
TEST(InSetValues, OneProbeAgreesWithComparingEveryMember) {
  std::mt19937_64 rng(2026);
  for (int round = 0; round < 300; ++round) {
    std::vector<Value> offered;
    // Between 0 and 39 values are offered, so the empty set is within range too.
    for (std::size_t i = rng() % 40; i > 0; --i) offered.push_back(small_value(rng));
    InSetValues set(offered);
    // Every member is distinct from every other.
    for (std::size_t i = 0; i < set.size(); ++i) {
      for (std::size_t j = i + 1; j < set.size(); ++j) {
        // Two NaN members pass this check, since value_eq does not hold between them.
        EXPECT_FALSE(value_eq(set.values()[i], set.values()[j]));
      }
    }
    for (int probe = 0; probe < 20; ++probe) {
      const Value needle = small_value(rng);
      bool linear = false;
      // The scan over the kept members is the reference answer. A needle of NULL or NaN has to
      // come out false on both sides.
      for (const Value& member : set.values()) linear = linear || value_eq(needle, member);
      EXPECT_EQ(set.contains(needle), linear) << "round " << round;
    }
  }
}

// Inserts enough members to force growth, then looks each one up again. The needles are Reals
// while the members are Integers, so equality across kinds must survive growth as well. The misses
// are certain: i * 7 + 3 is never a multiple of 7.
TEST(InSetValues, GrowsWithoutLosingMembers) {
  InSetValues set;
  for (std::int64_t i = 0; i < 10000; ++i) ASSERT_TRUE(set.insert(Value::integer(i * 7)));
  for (std::int64_t i = 0; i < 10000; ++i) {
    ASSERT_TRUE(set.contains(Value::real(static_cast<double>(i * 7))));
    ASSERT_FALSE(set.contains(Value::integer(i * 7 + 3)));
  }
}

// One row of the table: needle IN candidates, or NOT IN when negated is set, under the given
// collation. The expected string is the result as testing::show prints it.
struct InSetCase {
  const char* name;
  Value needle;
  std::vector<Value> candidates;
  bool negated;
  Collation collation;
  const char* expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const InSetCase& c, std::ostream* os) {
  *os << c.name;
}

class InSetEval : public ::testing::TestWithParam<InSetCase> {};

TEST_P(InSetEval, GivesTheEvaluatorsAnswer) {
  const InSetCase& c = GetParam();
  Expr in = build_in_set(Expr(Expr::Literal{c.needle}), c.candidates, c.negated, c.collation);
  EXPECT_EQ(testing::show(eval_expr(in, EvalContext{})), c.expected);
}

const Value kDate = Value::date(19723);  // 2024-01-01
// Midnight of the same day in microseconds: 19723 days times 86400000000 per day. The product
// needs 64-bit arithmetic.
const Value kMidnight = Value::timestamp(19723LL * 86400000000LL);

// The rows follow SQL's three-valued logic. A hit decides the answer even beside a NULL candidate.
// A miss beside a NULL is NULL, with or without NOT. A NULL needle gives NULL, except against an
// empty list, where IN is FALSE and NOT IN is TRUE.
std::vector<InSetCase> in_set_cases() {
  const Value a = Value::text("a");
  const Value big_a = Value::text("A");
  const Value null = Value::null();
  // In the large integer rows, 9007199254740993 is 2^53 + 1, which a double cannot hold. It rounds
  // to 9007199254740992.0 and so equals that Real, yet differs from the Integer 9007199254740992,
  // because two Integers are compared exactly.
  return {
      {"IntegerFindsReal",
       Value::integer(1),
       {Value::real(1.0)},
       false,
       Collation::Binary,
       "BOOLEAN TRUE"},
      {"RealFindsInteger",
       Value::real(2.0),
       {Value::integer(1), Value::integer(2)},
       false,
       Collation::Binary,
       "BOOLEAN TRUE"},
      {"NotInFound",
       Value::integer(1),
       {Value::integer(1)},
       true,
       Collation::Binary,
       "BOOLEAN FALSE"},
      {"MissWithoutNull",
       Value::integer(3),
       {Value::integer(1)},
       false,
       Collation::Binary,
       "BOOLEAN FALSE"},
      {"NotInMissWithoutNull",
       Value::integer(3),
       {Value::integer(1)},
       true,
       Collation::Binary,
       "BOOLEAN TRUE"},
      {"MissWithNull",
       Value::integer(3),
       {Value::integer(1), null},
       false,
       Collation::Binary,
       "NULL"},
      {"NotInMissWithNull",
       Value::integer(3),
       {null, Value::integer(1)},
       true,
       Collation::Binary,
       "NULL"},
      {"HitWithNull",
       Value::integer(1),
       {null, Value::integer(1)},
       false,
       Collation::Binary,
       "BOOLEAN TRUE"},
      {"NullNeedle", null, {Value::integer(1)}, false, Collation::Binary, "NULL"},
      {"NullNeedleEmptySet", null, {}, false, Collation::Binary, "BOOLEAN FALSE"},
      {"NullNeedleNotInEmptySet", null, {}, true, Collation::Binary, "BOOLEAN TRUE"},
      {"OnlyNullCandidates", Value::integer(1), {null}, false, Collation::Binary, "NULL"},
      {"NullNeedleOnlyNullCandidates", null, {null}, true, Collation::Binary, "NULL"},
      {"TextBinary", a, {big_a}, false, Collation::Binary, "BOOLEAN FALSE"},
      {"TextNocaseSet", a, {big_a}, false, Collation::NoCase, "BOOLEAN TRUE"},
      {"TextRtrimSet", Value::text("a "), {a}, false, Collation::Rtrim, "BOOLEAN TRUE"},
      {"NegativeZeroFindsZero",
       Value::real(0.0),
       {Value::real(-0.0)},
       false,
       Collation::Binary,
       "BOOLEAN TRUE"},
      {"NanFindsNothing",
       Value::real(std::nan("")),
       {Value::real(std::nan(""))},
       false,
       Collation::Binary,
       "BOOLEAN FALSE"},
      {"NotInOfNanWithoutNull",
       Value::real(std::nan("")),
       {Value::real(std::nan(""))},
       true,
       Collation::Binary,
       "BOOLEAN TRUE"},
      {"NanMemberHidesNoOther",
       Value::integer(1),
       {Value::real(std::nan("")), Value::real(1.0)},
       false,
       Collation::Binary,
       "BOOLEAN TRUE"},
      {"InfinityFindsItself",
       Value::real(std::numeric_limits<double>::infinity()),
       {Value::integer(1), Value::real(std::numeric_limits<double>::infinity())},
       false,
       Collation::Binary,
       "BOOLEAN TRUE"},
      // An Integer meets a Real as a double, as PostgreSQL's bigint = float8 does, but two
      // Integers that round to the same double stay apart.
      {"LargeIntegerFindsTheRealItRoundsTo",
       Value::integer(9007199254740993),
       {Value::real(9007199254740992.0)},
       false,
       Collation::Binary,
       "BOOLEAN TRUE"},
      {"LargeIntegerMissesTheIntegerBeside",
       Value::integer(9007199254740993),
       {Value::integer(9007199254740992)},
       false,
       Collation::Binary,
       "BOOLEAN FALSE"},
      {"BooleanIsNotInteger",
       Value::boolean(true),
       {Value::integer(1)},
       false,
       Collation::Binary,
       "BOOLEAN FALSE"},
      {"ArrayByElements",
       Value::array({Value::integer(1)}),
       {Value::array({Value::real(1.0)})},
       false,
       Collation::Binary,
       "BOOLEAN TRUE"},
      // Kinds the operator converts before comparing are compared member by member.
      {"DateFindsItsMidnight", kDate, {kMidnight}, false, Collation::Binary, "BOOLEAN TRUE"},
      {"TimestampFindsItsDate",
       kMidnight,
       {Value::integer(7), kDate},
       false,
       Collation::Binary,
       "BOOLEAN TRUE"},
      {"IntervalMonthFindsThirtyDays",
       Value::interval({1, 0, 0}),
       {Value::interval({0, 30, 0})},
       false,
       Collation::Binary,
       "BOOLEAN TRUE"},
      {"ArrayOfIntervalsByLength",
       Value::array({Value::interval({1, 0, 0})}),
       {Value::array({Value::interval({0, 30, 0})})},
       false,
       Collation::Binary,
       "BOOLEAN TRUE"},
      {"DateAgainstItsText",
       kDate,
       {Value::text("2024-01-01")},
       false,
       Collation::Binary,
       "BOOLEAN TRUE"},
      {"DateAgainstUnreadableText",
       kDate,
       {Value::text("2024-13-01")},
       false,
       Collation::Binary,
       "BOOLEAN FALSE"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, InSetEval, ::testing::ValuesIn(in_set_cases()),
                         [](const auto& info) { return testing::test_name(info.param.name); });

// The needle is an Integer, and the only Integer candidate is dropped as a duplicate of Real 1.0,
// so neither may show up in families.
TEST(InSetBuild, FamiliesComeFromTheMembersOnly) {
  Expr in = build_in_set(Expr(Expr::Literal{Value::integer(1)}),
                         {Value::real(1.0), Value::integer(1), Value::text("x"), Value::null()},
                         false, Collation::Binary);
  const auto& node = *in.get_if<Expr::InSet>();
  EXPECT_EQ(node.families, 16);  // the Integer 1 equals the Real member and is not kept
  // NULL is remembered as a flag and not as a member, which leaves Real 1.0 and the text x as the
  // two values.
  EXPECT_TRUE(node.has_null);
  EXPECT_EQ(node.values->size(), 2u);
}

// The set is built as Binary, under which A would not find a. The match must therefore come from
// the NoCase collation that the column map supplies during evaluation.
TEST(InSetEval, DeclaredNocaseOfTheNeedleColumnApplies) {
  ColumnSchema y;
  y.name = "y";
  y.collation = Collation::NoCase;
  const std::vector<ColumnSchema> columns = {y};
  const ColumnMap map = build_column_map(columns);
  const std::vector<Value> row = {Value::text("A")};
  EvalContext context;
  // The context keeps the address of map, so map has to outlive the eval_expr call.
  context.columns = &map;
  context.row = row;
  Expr in = build_in_set(Expr(Expr::Column{"y"}), {Value::text("a")}, false, Collation::Binary);
  EXPECT_EQ(testing::show(eval_expr(in, context)), "BOOLEAN TRUE");
}

}  // namespace
}  // namespace keldorn::sql
