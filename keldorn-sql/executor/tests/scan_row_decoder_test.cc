/*
 * Checks the decoder that fills the columns of a scan layout from an encoded key and row and
 * leaves the others NULL. Most tests are table-driven: a case builds its schema and layout,
 * decodes one row, and compares the row or the error as text. A second suite decodes with the
 * layout's value template and again without it, since both ways must give the same answer. The
 * rest covers decoding into a reused row, completing a row that was decoded in part, and
 * interruption through a cancel flag.
 */
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"

#include <gtest/gtest.h>

#include "keldorn-sql/encoding/cell_tags.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/tests/scan_test_support.h"

namespace keldorn::sql {
namespace {

using namespace scan_testing;

using Positions = std::vector<std::size_t>;

// Passed as the key or the row that a case must leave unread, so that the expected values depend
// on the other side alone.
const Bytes kGarbage = {0xff, 0xff, 0xff};

// The prefix on errors lets one expected string describe either outcome without confusing a
// message with a row.
std::string decoded(const TableSchema& t, Positions needed, const Bytes& key, const Bytes& row) {
  auto out = decode_scan_row_alloc(build_scan_layout(t, needed), key, row, nullptr);
  return out ? row_text(*out) : "error: " + out.error().message();
}

struct DecodeCase {
  std::string name;
  std::vector<Col> cols;
  std::vector<std::uint16_t> pk;
  // Column positions, not names. The inputs of a requested VIRTUAL column need not be listed:
  // asking for position 3 of kSum also fills b and c.
  Positions needed;
  Bytes key;
  Bytes row;
  std::string expected;
};

class DecodeScanRow : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeScanRow, FillsTheLayoutsColumns) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(decoded(table_of(c.cols, c.pk), c.needed, c.key, c.row), c.expected);
}

const std::vector<Col> kPlain = {{"id"}, {"a"}, {"b", ValueTag::Text}};
const std::vector<Col> kTwoKey = {{"k1"}, {"k2", ValueTag::Text}, {"v"}};
const std::vector<Col> kAdded = {{"id"}, {"a"}, {"c", ValueTag::Integer, "", "7"}};
// DEFAULT NULL contradicts NOT NULL, so a row stored without c has no valid value to read and
// decoding must fail.
const std::vector<Col> kNotNullAdded = {{"id"}, {"a"}, {"c", ValueTag::Integer, "", "NULL", false}};
const std::vector<Col> kSum = {{"id"}, {"b"}, {"c"}, {"s", ValueTag::Integer, "b + c"}};
const std::vector<Col> kSumNotNull = {
    {"id"}, {"b"}, {"c"}, {"s", ValueTag::Integer, "b + c", "", false}};
const std::vector<Col> kScaled = {{"id"}, {"a"}, {"v", ValueTag::Integer, "a * 3 + 1"}};
// The same expression as kScaled over a REAL input: 0.5 * 3 + 1 = 2.5, which integer arithmetic
// could not produce.
const std::vector<Col> kScaledReal = {
    {"id"}, {"a", ValueTag::Real}, {"v", ValueTag::Real, "a * 3 + 1"}};
// The expression yields the TEXT 'ax' for 'a', which the INTEGER type of v must reject on read
// just as it would on storing.
const std::vector<Col> kTextIntoInteger = {
    {"id"}, {"a", ValueTag::Text}, {"v", ValueTag::Integer, "a || 'x'"}};

// Columns outside the request stay NULL, so these texts also show what was left undecoded. A
// missing trailing cell takes the DEFAULT, but a stored NULL is a value and wins over it.
// 4611686018427387904 is 2^62, and times 3 it exceeds the 64-bit range, so the virtual column
// reports overflow instead of wrapping. With b = 2 and c NULL the sum is NULL, which is a result
// for kSum and an error for kSumNotNull.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeScanRow,
    ::testing::Values(
        DecodeCase{"KeyOnlyNeverReadsTheRow",
                   kPlain,
                   {0},
                   {0},
                   key_of({I(5)}),
                   kGarbage,
                   "[5, NULL, NULL]"},
        DecodeCase{"CellsOnlyNeverReadTheKey",
                   kPlain,
                   {0},
                   {2},
                   kGarbage,
                   row_of({I(1), T("x")}),
                   "[NULL, NULL, 'x']"},
        DecodeCase{"SecondKeyComponentOnly",
                   kTwoKey,
                   {0, 1},
                   {1},
                   key_of({I(1), T("b")}),
                   row_of({I(9)}),
                   "[NULL, 'b', NULL]"},
        DecodeCase{"ShortRowReadsTheDefault",
                   kAdded,
                   {0},
                   {0, 1, 2},
                   key_of({I(1)}),
                   row_of({I(4)}),
                   "[1, 4, 7]"},
        DecodeCase{"StoredNullBeatsTheDefault",
                   kAdded,
                   {0},
                   {2},
                   key_of({I(1)}),
                   row_of({I(4), N()}),
                   "[NULL, NULL, NULL]"},
        DecodeCase{"NotNullDefaultNullOnOldRow",
                   kNotNullAdded,
                   {0},
                   {2},
                   key_of({I(1)}),
                   row_of({I(4)}),
                   "error: NOT NULL constraint failed: c"},
        DecodeCase{
            "SumForm", kSum, {0}, {3}, key_of({I(1)}), row_of({I(2), I(3)}), "[NULL, 2, 3, 5]"},
        DecodeCase{"SumWithNullIsNull",
                   kSum,
                   {0},
                   {3},
                   key_of({I(1)}),
                   row_of({I(2), N()}),
                   "[NULL, 2, NULL, NULL]"},
        DecodeCase{"VirtualNotNullProducedNull",
                   kSumNotNull,
                   {0},
                   {3},
                   key_of({I(1)}),
                   row_of({I(2), N()}),
                   "error: invalid value: VIRTUAL generated column at position 3 produced NULL "
                   "but is NOT NULL"},
        DecodeCase{"ScaledOverflows",
                   kScaled,
                   {0},
                   {2},
                   key_of({I(1)}),
                   row_of({I(4611686018427387904)}),
                   "error: integer overflow"},
        DecodeCase{"ScaledOverRealUsesTheEvaluator",
                   kScaledReal,
                   {0},
                   {2},
                   key_of({I(1)}),
                   row_of({R(0.5)}),
                   "[NULL, 0.5, 2.5]"},
        DecodeCase{"VirtualCoercedAsStored",
                   kTextIntoInteger,
                   {0},
                   {2},
                   key_of({I(1)}),
                   row_of({T("a")}),
                   "error: type mismatch: expected INTEGER, got TEXT"},
        DecodeCase{"RowTooShort",
                   kPlain,
                   {0},
                   {1},
                   key_of({I(1)}),
                   Bytes{0x01},
                   "error: invalid value: row data too short"}),
    [](const auto& info) { return info.param.name; });

// The layout's fixed-offset template against the general column reader on the same
// entries: rows it fits, and rows it must hand over (NULLs, other column counts, another
// kind in a cell before the wanted one, truncated cells) with the same values or error.
struct TemplateCase {
  std::string name;
  std::vector<Col> cols;
  Positions needed;
  Bytes row;
  std::string expected;
};

class ScanRowTemplate : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(ScanRowTemplate, AgreesWithTheColumnReader) {
  const TemplateCase& c = GetParam();
  const TableSchema t = table_of(c.cols);
  const ColumnScanLayout fast = build_scan_layout(t, c.needed);
  // Without a template both readings would take the general path and the comparison would prove
  // nothing.
  ASSERT_TRUE(fast.value_template.has_value());
  ColumnScanLayout general = fast;
  // Dropping the template from a copy forces the general reader over otherwise identical layout
  // entries.
  general.value_template.reset();
  auto text = [&](const ColumnScanLayout& layout) {
    auto out = decode_scan_row_alloc(layout, key_of({I(1)}), c.row, nullptr);
    return out ? row_text(*out) : "error: " + out.error().message();
  };
  // Each reading is held against the expected text, not against the other, so a mistake common to
  // both still shows.
  EXPECT_EQ(text(fast), c.expected);
  EXPECT_EQ(text(general), c.expected);
}

const std::vector<Col> kInts = {{"id"}, {"a"}, {"b"}, {"c"}};

// Drops bytes from the end. The row must hold at least that many, because the subtraction is
// unsigned.
Bytes cut(Bytes row, std::size_t bytes) {
  row.resize(row.size() - bytes);
  return row;
}

// An integer whose third payload byte reads as an INTEGER cell's tag: after a shorter
// cell than declared, it sits where the template expects the next cell's tag.
const std::int64_t kTagLike = std::int64_t{cell_tag::kInteger} << 24;

// Three INTEGER cells take 27 bytes. Cutting 20 leaves 7, too few for the wanted a; cutting 18
// leaves a whole and loses b, so the walk to c fails with the other message. In
// OtherKindBeforeWanted an empty text shifts the later cells, and a byte of kTagLike imitates b's
// tag at the template's offset, so testing that one tag is not enough: b must still read 67108864,
// which is 4 << 24. OtherKindWanted returns the stored text unchanged from an INTEGER column.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanRowTemplate,
    ::testing::Values(
        TemplateCase{"Fits", kInts, {0, 2}, row_of({I(1), I(2), I(3)}), "[1, NULL, 2, NULL]"},
        TemplateCase{"TextLast", kPlain, {1, 2}, row_of({I(4), T("x")}), "[NULL, 4, 'x']"},
        TemplateCase{
            "NullBeforeWanted", kInts, {2}, row_of({N(), I(2), I(3)}), "[NULL, NULL, 2, NULL]"},
        TemplateCase{
            "NullWanted", kInts, {2}, row_of({I(1), N(), I(3)}), "[NULL, NULL, NULL, NULL]"},
        TemplateCase{
            "RowBeforeAddColumn", kInts, {3}, row_of({I(1), I(2)}), "[NULL, NULL, NULL, NULL]"},
        TemplateCase{"MoreCellsThanColumns",
                     kInts,
                     {2},
                     row_of({I(1), I(2), I(3), I(4)}),
                     "[NULL, NULL, 2, NULL]"},
        TemplateCase{"OtherKindBeforeWanted",
                     kInts,
                     {2},
                     row_of({T(""), I(kTagLike), I(7)}),
                     "[NULL, NULL, 67108864, NULL]"},
        TemplateCase{"OtherKindWanted",
                     kInts,
                     {1},
                     row_of({T("abc"), I(2), I(3)}),
                     "[NULL, 'abc', NULL, NULL]"},
        TemplateCase{"TruncatedText",
                     kPlain,
                     {2},
                     cut(row_of({I(4), T("xyz")}), 1),
                     "error: invalid value: truncated column value"},
        TemplateCase{"TruncatedFixedCell",
                     kInts,
                     {1},
                     cut(row_of({I(1), I(2), I(3)}), 20),
                     "error: invalid value: truncated column value"},
        TemplateCase{"TruncatedBeforeWanted",
                     kInts,
                     {3},
                     cut(row_of({I(1), I(2), I(3)}), 18),
                     "error: invalid value: truncated column data"}),
    [](const auto& info) { return info.param.name; });

TEST(DecodeScanRowVec, ReusesARowOfTheRightWidth) {
  TableSchema t = table_of(kPlain);
  ColumnScanLayout layout = build_scan_layout(t, Positions{1});
  std::vector<Value> row = {T("keep"), I(0), T("keep too")};
  ASSERT_TRUE(decode_scan_row_vec(layout, key_of({I(1)}), row_of({I(5), T("x")}), row, nullptr));
  // With the width already matching, only position 1 is written and its neighbours keep their
  // earlier values. A caller that reuses a row must not read columns outside the layout.
  EXPECT_EQ(row_text(row), "['keep', 5, 'keep too']");
  std::vector<Value> narrow = {T("gone")};
  ASSERT_TRUE(decode_scan_row_vec(layout, key_of({I(1)}), row_of({I(5), T("x")}), narrow, nullptr));
  // One value is the wrong width for three columns, so the row is rebuilt with NULLs and the old
  // text is gone.
  EXPECT_EQ(row_text(narrow), "[NULL, 5, NULL]");
}

TEST(CompleteScanRow, FillsEveryOtherColumnAndTheVirtualOnes) {
  TableSchema t = table_of(
      {{"id"}, {"a"}, {"c", ValueTag::Integer, "", "7"}, {"v", ValueTag::Integer, "a * 3 + 1"}});
  // This layout asks for the key column alone, as a filter on id would, so the first pass leaves
  // the other three columns NULL.
  ColumnScanLayout filter = build_scan_layout(t, Positions{0});
  Bytes key = key_of({I(2)});
  Bytes row = row_of({I(4)});  // written before c was added
  auto partial = decode_scan_row_alloc(filter, key, row, nullptr);
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(row_text(*partial), "[2, NULL, NULL, NULL]");
  auto whole = decode_filter_columns(filter, std::move(*partial), key, row, nullptr);
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  // The second pass keeps id, reads a = 4 from the row, takes 7 for the missing c and computes v
  // as 4 * 3 + 1 = 13.
  EXPECT_EQ(row_text(*whole), "[2, 4, 7, 13]");
}

// The first pass succeeds because v is not in its layout. The overflow of 2^62 * 3 appears when
// the row is completed, so callers must check that second result too.
TEST(CompleteScanRow, VirtualErrorsSurface) {
  TableSchema t = table_of(kScaled);
  ColumnScanLayout filter = build_scan_layout(t, Positions{0});
  Bytes key = key_of({I(2)});
  Bytes row = row_of({I(4611686018427387904)});
  auto partial = decode_scan_row_alloc(filter, key, row, nullptr);
  ASSERT_TRUE(partial.has_value());
  auto whole = decode_filter_columns(filter, std::move(*partial), key, row, nullptr);
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().kind(), SqlErrorKind::IntegerOverflow);
}

TEST(DecodeScanRow, SetFlagInterruptsDefaultEvaluation) {
  TableSchema t = table_of(kAdded);
  // The flag is set before decoding starts. The row lacks c, so its default has to be evaluated,
  // and that is where the interruption is noticed and reported as a Storage error.
  buffer::CancelFlag flag{1};
  auto out = decode_scan_row_alloc(build_scan_layout(t, Positions{2}), key_of({I(1)}),
                                   row_of({I(4)}), &flag);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind(), SqlErrorKind::Storage);
}

}  // namespace
}  // namespace keldorn::sql
