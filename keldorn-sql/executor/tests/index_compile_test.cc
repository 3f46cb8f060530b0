/*
 * Checks how an index definition compiles against a table: which definitions are refused and with
 * what message, which columns the key and predicate layouts decode, and which two bytes stand for
 * a kind. The compile tests share the five-column table from docs(), so a ColumnKey number is a
 * position in it, from 0 for id to 4 for emb. The parameter table covers acceptance and refusal,
 * and the layout tests read the compiled result itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/executor/helpers/compiled_index.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/tests/catalog_test_support.h"

namespace keldorn::sql {
namespace {

using testing::make_table;
using testing::parsed;

IndexKind gin_kind() {
  return IndexKind{IndexKind::Inverted{InvertedKind{InvertedKind::Gin{}}}};
}
IndexKind fts_kind() {
  return IndexKind{IndexKind::Inverted{InvertedKind{InvertedKind::Fts{}}}};
}
IndexKind ann_kind() {
  return IndexKind{IndexKind::Inverted{InvertedKind{InvertedKind::Ann{AnnMetric::Cosine}}}};
}

// id INTEGER, doc JSONB, body TEXT, n INTEGER, emb VECTOR(3)
TableSchema docs() {
  TableSchema table = make_table("docs", {{"id"},
                                          {"doc", ValueTag::Jsonb},
                                          {"body", ValueTag::Text},
                                          {"n"},
                                          {"emb", ValueTag::Vector}});
  // The column list above gives only a value tag, so the dimension is set on the declared type
  // afterwards. Position 4 is emb; inserting a column before it would shift this index and the
  // ColumnKey numbers below.
  table.columns[4].data_type = DataType::vector(3);
  return table;
}

// Leaves the predicate unset. A test that wants a partial index fills in both predicate_sql and
// predicate_expr afterwards.
IndexDef def(IndexKind kind, std::vector<IndexKeyPart> parts, bool unique = false) {
  IndexDef index;
  index.name = "i";
  index.kind = kind;
  index.key_parts = std::move(parts);
  index.unique = unique;
  return index;
}

ExpressionKey expression(const std::string& sql) {
  return ExpressionKey{parsed(sql), sql};
}

struct CompileCase {
  std::string name;
  IndexDef index;
  bool cancelled;
  std::string error;  // empty: compiles
};

class CompileIndex : public ::testing::TestWithParam<CompileCase> {};

TEST_P(CompileIndex, ChecksTheDefinitionByItsKind) {
  const CompileCase& c = GetParam();
  TableSchema table = docs();
  // The context takes the flag's address, so the flag is a named local that lives past the compile
  // call.
  buffer::CancelFlag flag{c.cancelled ? std::uint8_t{1} : std::uint8_t{0}};
  auto compiled = compile_index(table, c.index, index_build_context(&flag));
  if (c.error.empty()) {
    ASSERT_TRUE(compiled.has_value()) << compiled.error().message();
    return;
  }
  ASSERT_FALSE(compiled.has_value());
  EXPECT_EQ(compiled.error().message(), c.error);
}

// Two cases pin the order of the checks. The unique FTS index on an integer column breaks two
// rules and must report the type, and the cancelled case reuses the two-column GIN definition of
// the first case but must report the cancellation.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CompileIndex,
    ::testing::Values(
        CompileCase{"GinOverTwoColumns", def(gin_kind(), {ColumnKey{1}, ColumnKey{2}}), false,
                    "unsupported: inverted index requires exactly one column key"},
        CompileCase{"FtsOverAnExpression", def(fts_kind(), {expression("n + 1")}), false,
                    "unsupported: inverted index requires exactly one column key"},
        CompileCase{"UniqueGin", def(gin_kind(), {ColumnKey{1}}, true), false,
                    "unsupported: UNIQUE not supported on inverted indexes"},
        CompileCase{"UniqueFtsOnIntegerNamesTheTypeFirst", def(fts_kind(), {ColumnKey{3}}, true),
                    false,
                    "unsupported: FTS index requires a TEXT or TSVECTOR column, got INTEGER"},
        CompileCase{"AnnOnVector", def(ann_kind(), {ColumnKey{4}}), false, ""},
        CompileCase{"AnnOnText", def(ann_kind(), {ColumnKey{2}}), false,
                    "unsupported: ANN index requires a VECTOR column, got TEXT"},
        CompileCase{"GinOnText", def(gin_kind(), {ColumnKey{2}}), false,
                    "unsupported: GIN index requires a JSON or JSONB column"},
        CompileCase{"FtsOnText", def(fts_kind(), {ColumnKey{2}}), false, ""},
        CompileCase{"BTreeOverColumnsAndExpressions",
                    def(IndexKind{}, {ColumnKey{3}, expression("lower(body)")}, true), false, ""},
        CompileCase{"CancelledBeforeAnyCheck", def(gin_kind(), {ColumnKey{1}, ColumnKey{2}}), true,
                    "storage error: the operation was cancelled"}),
    [](const auto& info) { return info.param.name; });

TEST(CompileIndexLayouts, APredicateColumnIsDecodedOnlyByThePredicate) {
  TableSchema table = docs();
  // Column 3, n, is a key part and also the predicate's only column. The predicate layout lists
  // it, so the key layout leaves it out and holds 2 for body plus 0 for id, which is no key part
  // here.
  IndexDef index = def(IndexKind{}, {ColumnKey{3}, ColumnKey{2}});
  index.predicate_sql = "n > 0";
  index.predicate_expr = parsed("n > 0");
  auto compiled = compile_index(table, index, index_build_context(nullptr));
  ASSERT_TRUE(compiled.has_value()) << compiled.error().message();
  ASSERT_TRUE(compiled->predicate_layout.has_value());
  EXPECT_EQ(compiled->predicate_layout->needed, (std::vector<std::size_t>{3}));
  EXPECT_EQ(compiled->key_layout.needed, (std::vector<std::size_t>{0, 2}));
}

TEST(CompileIndexLayouts, AnExpressionOverAKeyColumnListsItOnce) {
  TableSchema table = docs();
  // The expression reads id and n, positions 0 and 3, and the second key part names id again. The
  // key layout must still be {0, 3}, ascending and without a repeat.
  IndexDef index = def(IndexKind{}, {expression("id * 2 + n"), ColumnKey{0}});
  auto compiled = compile_index(table, index, index_build_context(nullptr));
  ASSERT_TRUE(compiled.has_value()) << compiled.error().message();
  EXPECT_FALSE(compiled->predicate_layout.has_value());
  EXPECT_EQ(compiled->key_layout.needed, (std::vector<std::size_t>{0, 3}));
}

TEST(CompileIndexLayouts, KindBytesOfEveryKind) {
  // The first byte tells the kind: 255 for a plain index, 0 for GIN, 1 for FTS, 2 for ANN. The
  // second is the kind's own setting, such as the operator class, the text configuration or the
  // metric.
  EXPECT_EQ(index_kind_bytes(IndexKind{}), (std::pair<std::uint8_t, std::uint8_t>{255, 0}));
  EXPECT_EQ(index_kind_bytes(IndexKind{
                IndexKind::Inverted{InvertedKind{InvertedKind::Gin{GinOpClass::JsonbPathOps}}}}),
            (std::pair<std::uint8_t, std::uint8_t>{0, 1}));
  EXPECT_EQ(index_kind_bytes(fts_kind()), (std::pair<std::uint8_t, std::uint8_t>{1, 1}));
  EXPECT_EQ(index_kind_bytes(ann_kind()), (std::pair<std::uint8_t, std::uint8_t>{2, 2}));
}

}  // namespace
}  // namespace keldorn::sql
