/*
 * Compares two ways of judging a WHERE clause on stored entries: StoredCellFilter, which reads the
 * encoded key and row bytes, and the general path, which decodes the row and runs RowFilter on it.
 * The parameterised test parses a clause, turns the filter's cell tests into a StoredCellFilter
 * where it can, and runs that over a fixed list of well-formed and damaged entries. The agreement
 * is one-sided: an undecided entry is accepted without comparison, while a decided one must match
 * the general verdict. A separate test covers which columns the build refuses and which key
 * component is read.
 */
#include "keldorn-sql/executor/scan/stored_cell_filter.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/tests/byte_helpers.h"
#include "keldorn-sql/executor/helpers/scan_column_refs.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"
#include "keldorn-sql/executor/tests/scan_test_support.h"

namespace keldorn::sql {
namespace {

using namespace scan_testing;

struct Entry {
  const char* name;
  Bytes key;
  Bytes row;
};

// id is the key; a, b, c are stored in slots 0, 1, 2; c was added with DEFAULT 7, so
// a row of two cells predates it.
const std::vector<Col> kColumns = {
    {"id"}, {"a"}, {"b", ValueTag::Text}, {"c", ValueTag::Integer, "", "7"}};

std::vector<Entry> entries() {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  return {
      {"plain", key_of({I(5)}), row_of({I(3), T("x"), I(1)})},
      {"equal to the constants", key_of({I(2)}), row_of({I(2), T("x"), I(2)})},
      {"extremes", key_of({I(kMin)}), row_of({I(kMax), T(""), I(kMin)})},
      {"null a", key_of({I(6)}), row_of({N(), T("y"), I(4)})},
      {"null c", key_of({I(7)}), row_of({I(1), N(), N()})},
      {"text in a", key_of({I(8)}), row_of({T("3"), T("z"), I(1)})},
      {"real in c", key_of({I(9)}), row_of({I(2), T("z"), R(2.0)})},
      {"row before c", key_of({I(10)}), row_of({I(2), T("w")})},
      {"text key", key_of({T("k")}), row_of({I(2), T("w"), I(2)})},
      // Every cell length-prefixed: a = 5, b = 'ab', c = 2.
      {"earlier layout", key_of({I(11)}),
       testing::hex("03 00 00 04 08 00 00 00 05 00 00 00 00 00 00 00 02 02 00 00 00 61 62 "
                    "04 08 00 00 00 02 00 00 00 00 00 00 00")},
      // b holds invalid UTF-8 and c is cut short.
      {"bad text before c", key_of({I(12)}),
       testing::hex("03 80 00 04 02 00 00 00 00 00 00 00 02 02 00 00 00 C3 28 04 01")},
      {"cut inside a", key_of({I(13)}), testing::hex("03 80 00 04 02 00 00")},
      {"empty row", key_of({I(14)}), Bytes{}},
      {"garbage key", Bytes{0x04, 0x99}, row_of({I(2), T("x"), I(2)})},
  };
}

// The general path's verdict on one entry: decode the clause's columns, then filter.
std::string general_verdict(const TableSchema& table, const Expr& where, const Entry& e) {
  // The layout covers just the columns the clause refers to, and its column_map tells the filter
  // where each one sits in the decoded row, so the decode and the filter must use the same layout.
  const ColumnScanLayout layout =
      build_scan_layout(table, referenced_columns(where, table.columns));
  RowFilter filter(where, layout.column_map, nullptr);
  std::vector<Value> row;
  if (auto ok = decode_scan_row_vec(layout, e.key, e.row, row, nullptr); !ok) {
    // An error becomes the verdict itself. Its text equals neither "true" nor "false", so a
    // damaged entry that the cell filter decides while the decode fails shows up as a mismatch.
    return ok.error().message();
  }
  auto passes = filter.passes(row);
  if (!passes) return passes.error().message();
  return *passes ? "true" : "false";
}

struct ClauseCase {
  const char* name;
  const char* where;
  // Whether the clause gets a cell filter at all.
  bool filtered;
};

class StoredCellFilterTest : public ::testing::TestWithParam<ClauseCase> {};

// Wherever the stored cells decide an entry, the decoded row and the filter give that
// verdict too: no entry is dropped that the general path keeps or fails on.
TEST_P(StoredCellFilterTest, DecidesOnlyAsTheDecodedRowWould) {
  const ClauseCase& c = GetParam();
  const TableSchema table = table_of(kColumns);
  const ExprPtr where = parsed_expr(c.where);
  ASSERT_NE(where, nullptr);
  const ColumnScanLayout layout =
      build_scan_layout(table, referenced_columns(*where, table.columns));
  RowFilter filter(*where, layout.column_map, nullptr);
  std::optional<StoredCellFilter> cells;
  // A clause can be refused at two points, by cell_tests giving nothing or by build giving
  // nothing; both leave cells empty, which is what filtered = false expects.
  if (auto tests = filter.cell_tests()) cells = StoredCellFilter::build(table, *tests);
  ASSERT_EQ(cells.has_value(), c.filtered);
  if (!cells) return;
  std::size_t decided = 0;
  for (const Entry& e : entries()) {
    const CellVerdict verdict = cells->decide(e.key, e.row);
    if (verdict == CellVerdict::Undecided) continue;
    ++decided;
    EXPECT_EQ(verdict == CellVerdict::Passes ? "true" : "false", general_verdict(table, *where, e))
        << e.name;
  }
  // Without this floor a filter that answered Undecided for all entries would pass, since the loop
  // skips those.
  EXPECT_GE(decided, 3u);
}

// A trace with c = 7: the entry named "row before c" stores two cells, so c reads as its DEFAULT 7
// and the general verdict is true; the plain entry, with c = 1, gives false.
INSTANTIATE_TEST_SUITE_P(
    Clauses, StoredCellFilterTest,
    ::testing::Values(
        ClauseCase{"CellEquality", "a = 2", true}, ClauseCase{"ConstantOnTheLeft", "3 > a", true},
        ClauseCase{"KeyRange", "id >= 2 AND id < 9", true},
        ClauseCase{"KeyAndCells", "id <> 5 AND a <= 2 AND c >= 1", true},
        ClauseCase{"AddedColumn", "c = 7", true}, ClauseCase{"NotEqual", "c <> 2", true},
        ClauseCase{"NullCell", "a IS NULL", true},
        ClauseCase{"TextCellPresent", "b IS NOT NULL", true},
        ClauseCase{"NullTestOfAddedColumn", "c IS NULL AND a > 0", true},
        ClauseCase{"KeyNullTest", "id IS NOT NULL", false},
        ClauseCase{"RealConstant", "a = 2.0", false}, ClauseCase{"TextColumn", "b = 'x'", false},
        ClauseCase{"TextConstant", "a = '2'", false},
        ClauseCase{"Disjunction", "a = 2 OR c = 1", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoredCellFilter, RefusesVirtualAndLaterKeyColumns) {
  const TableSchema computed = table_of({{"id"}, {"a"}, {"v", ValueTag::Integer, "a * 3 + 1"}});
  const TableSchema two_keys = table_of({{"k1"}, {"k2"}, {"v"}}, {0, 1});
  // The first member is the column's position in the table, so 2 means v, 1 means k2 and 0 means
  // k1; the third is the integer compared with.
  const std::vector<RowFilter::CellTest> on_v = {{2, BinaryOperator::Eq, 4, true}};
  const std::vector<RowFilter::CellTest> on_k2 = {{1, BinaryOperator::Eq, 4, true}};
  const std::vector<RowFilter::CellTest> on_k1 = {{0, BinaryOperator::Eq, 4, true}};
  EXPECT_FALSE(StoredCellFilter::build(computed, on_v).has_value());
  EXPECT_FALSE(StoredCellFilter::build(two_keys, on_k2).has_value());
  ASSERT_TRUE(StoredCellFilter::build(two_keys, on_k1).has_value());
  const auto leading = StoredCellFilter::build(two_keys, on_k1);
  // k1 alone is tested against 4. The first key (4, 1) passes and the second (5, 4) fails; a
  // filter reading the second component would give the opposite answer for both.
  EXPECT_EQ(leading->decide(key_of({I(4), I(1)}), row_of({I(0)})), CellVerdict::Passes);
  EXPECT_EQ(leading->decide(key_of({I(5), I(4)}), row_of({I(0)})), CellVerdict::Fails);
}

}  // namespace
}  // namespace keldorn::sql
