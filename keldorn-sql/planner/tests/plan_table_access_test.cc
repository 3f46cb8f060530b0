/*
 * Checks which access path plan_table_access picks for a table and a WHERE clause: full scan, key
 * lookup, key prefix, key range, index scan or inverted scan. A case points at a compact table
 * description, which build() turns into a schema, and gives the filter as SQL text, which parsed()
 * turns into a tree. The plan is then rendered by describe() and compared as a string, so the
 * formatting helpers are part of what the cases expect. Statement parameters have to be in scope
 * while the planner runs. A separate test at the end plans a very long conjunction.
 */
#include "keldorn-sql/planner/plan_table_access.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/parser/convert_expr.h"

namespace keldorn::sql {
namespace {

struct Col {
  const char* name;
  ValueTag type;
  // Also the collation of an index key part on this column, unless the part names its own.
  Collation collation = Collation::Binary;
};

// The tables below fill these fields by position, so a new field belongs at the end. For example
// {"fb", {"body"}, false, nullptr, true} is a full-text index that is neither unique nor partial.
struct Idx {
  const char* name;
  // Column names, or "expr:<sql>" for an expression key part; "name NOCASE" for a key
  // part with its own collation.
  std::vector<std::string> parts;
  bool unique = false;
  // SQL condition of a partial index; null for an index over all rows.
  const char* predicate = nullptr;
  bool fts = false;
  // When set, build() makes a GIN index with this operator class, even if fts is set too, because
  // it assigns this kind last.
  std::optional<GinOpClass> gin = std::nullopt;
};

struct Table {
  std::vector<Col> columns;
  // Positions in columns, in key order.
  std::vector<std::uint16_t> key;
  std::vector<Idx> indexes;
};

// A parse failure is recorded together with the SQL text, and a default Expr comes back, so
// callers can dereference the result without a check. Index definitions keep the shared pointer,
// while the tests copy the tree out of it.
ExprPtr parsed(std::string_view sql) {
  auto e = parse_expression(sql);
  EXPECT_TRUE(e.has_value()) << sql;
  return std::make_shared<const Expr>(e ? std::move(*e) : Expr());
}

// Expands the short description into the parts that build_physical_layout takes. A column's
// position is its place in the list, which is what key entries and ColumnKey refer to. The
// description has to be one the layout accepts, as the result is dereferenced after the check.
TableSchema build(const Table& t) {
  TableParts parts;
  parts.name = "t";
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    ColumnSchema c;
    c.name = t.columns[i].name;
    c.data_type = DataType::of(t.columns[i].type);
    c.collation = t.columns[i].collation;
    c.position = static_cast<std::uint16_t>(i);
    parts.columns.push_back(c);
  }
  parts.primary_key = t.key;
  // Exact, case-sensitive match. An unknown name fails the test and falls back to column 0, so
  // building can go on.
  auto position = [&](std::string_view name) {
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      if (name == t.columns[i].name) return static_cast<std::uint16_t>(i);
    }
    ADD_FAILURE() << "no column " << name;
    return std::uint16_t{0};
  };
  for (const Idx& idx : t.indexes) {
    IndexDef def;
    def.name = idx.name;
    def.unique = idx.unique;
    // An index with neither fts nor gin keeps the default kind of IndexDef.
    if (idx.fts) def.kind.node = IndexKind::Inverted{InvertedKind{InvertedKind::Fts{}}};
    if (idx.gin) def.kind.node = IndexKind::Inverted{InvertedKind{InvertedKind::Gin{*idx.gin}}};
    for (const std::string& part : idx.parts) {
      if (part.starts_with("expr:")) {
        // Skips the five characters of "expr:". The key part carries both the tree and its text,
        // so the two must come from the same substring.
        def.key_parts.push_back(ExpressionKey{parsed(part.substr(5)), part.substr(5)});
      } else if (part.ends_with(" NOCASE")) {
        // Cuts the seven characters of " NOCASE", space included: "b NOCASE" becomes "b". The
        // part's collation then differs from that of a Binary column, which is what index ib in
        // kTextIndexes relies on.
        def.key_parts.push_back(
            ColumnKey{position(part.substr(0, part.size() - 7)), Collation::NoCase});
      } else {
        def.key_parts.push_back(ColumnKey{position(part), t.columns[position(part)].collation});
      }
    }
    if (idx.predicate != nullptr) {
      // Tree and text describe the same condition and are set together.
      def.predicate_expr = parsed(idx.predicate);
      def.predicate_sql = idx.predicate;
    }
    parts.indexes.push_back(std::move(def));
  }
  auto schema = build_physical_layout(std::move(parts));
  EXPECT_TRUE(schema.has_value());
  return *schema;
}

// Text form used inside the expected plans. Reals keep one decimal, so bounds that differ only
// further on would look alike. Types without a branch show their tag name and not their value.
std::string show(const Value& v) {
  switch (v.tag()) {
    case ValueTag::Integer:
      return fmt::format("{}", v.as_integer());
    case ValueTag::Real:
      // -0.0 == 0 holds for reals, so the sign bit has to be tested to tell the two zeros apart.
      // The cases on kRealKey depend on the difference.
      return std::signbit(v.as_real()) && v.as_real() == 0 ? "-0.0"
                                                           : fmt::format("{:.1f}", v.as_real());
    case ValueTag::Text:
      return fmt::format("'{}'", v.as_text());
    default:
      return fmt::format("<{}>", value_tag_name(v.tag()));
  }
}

std::string show_values(const std::vector<Value>& values) {
  std::vector<std::string> parts;
  for (const Value& v : values) parts.push_back(show(v));
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

// Keeps the plan's order and repeats: id > 3 AND id > 7 shows as [> 3, > 7].
std::string show_bounds(const std::vector<RangeBound>& bounds) {
  std::vector<std::string> parts;
  for (const RangeBound& b : bounds) {
    parts.push_back(fmt::format("{} {}", binary_operator_text(b.op), show(b.value)));
  }
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

// The encoded values of the key, shown as the values they encode.
std::string show_key(const std::vector<std::uint8_t>& key, const std::vector<Value>& candidates) {
  std::vector<std::uint8_t> acc;
  std::vector<std::string> parts;
  for (const Value& v : candidates) {
    // Encodings pile up in acc, so after each round it holds the encoding of all candidates so
    // far. The loop stops at the first run that equals key: for candidates [1, 2] and a key that
    // encodes just 1, it returns "1" after one round.
    encode_key_value(v, acc);
    parts.push_back(show(v));
    if (acc == key) return fmt::format("{}", fmt::join(parts, ""));
  }
  return key.empty() ? "none" : "?";
}

// Words such as "exact", "unique", "covers", "phrase" and "recheck" appear only when the plan sets
// that flag, so their absence is checked too. In the cases, "exact" goes with a plan that answers
// the whole WHERE clause: id = 5 has it, while id = 5 AND name = 'x' doesn't.
std::string describe(const ScanPlan& plan) {
  if (plan.is<ScanPlan::FullScan>()) return "FullScan";
  if (const auto* p = plan.get_if<ScanPlan::PkLookup>()) {
    return fmt::format("PkLookup {}{}", show_values(p->key_values), p->exact ? " exact" : "");
  }
  if (const auto* p = plan.get_if<ScanPlan::PkPrefix>()) {
    // A "?" in the output means that the key bytes are not empty and match no leading run of the
    // encoded prefix values.
    std::string key = show_key(p->prefix_key, p->prefix_values);
    return fmt::format("PkPrefix {} key {}", show_values(p->prefix_values),
                       key == "?" ? "?" : "ok");
  }
  if (const auto* p = plan.get_if<ScanPlan::PkRange>()) {
    std::string start = "none";
    // The plan holds its start key as bytes, so each bound is encoded and compared to find the
    // value to show. For id > 3 AND id > 7 the bytes match the second bound, giving "start 7".
    // With upper bounds alone the start key is empty and "none" stays.
    for (const RangeBound& b : p->bounds) {
      std::vector<std::uint8_t> encoded;
      encode_key_value(b.value, encoded);
      if (!p->start_key.empty() && encoded == p->start_key) start = show(b.value);
    }
    return fmt::format("PkRange {} start {}{}", show_bounds(p->bounds), start,
                       p->exact ? " exact" : "");
  }
  if (const auto* p = plan.get_if<ScanPlan::IndexScan>()) {
    return fmt::format("IndexScan {} eq {} {}{}{}", p->index_name, p->eq_count,
                       show_bounds(p->range_bounds), p->unique ? " unique" : "",
                       p->covers_where ? " covers" : "");
  }
  // Takes whatever plan is left to be an inverted scan and dereferences the pointer unchecked. A
  // new plan kind needs its own branch above this line.
  const auto& inverted = *plan.get_if<ScanPlan::InvertedScan>();
  std::vector<std::string> terms;
  for (const auto& term : inverted.terms) {
    std::string shown;
    for (std::uint8_t byte : term) {
      // Printable ASCII stays as it is and other bytes become \x and two hex digits, with no
      // separator after them. The bytes 0x02, 'a', 0x00, '1' therefore show as \x02a\x001, where
      // the last 1 is a byte of its own.
      shown += byte >= 0x20 && byte < 0x7f ? std::string(1, static_cast<char>(byte))
                                           : fmt::format("\\x{:02x}", byte);
    }
    terms.push_back(std::move(shown));
  }
  // GIN plans name their operator class and the column they search.
  std::string gin =
      inverted.kind == 0 ? fmt::format(" gin {} column {}", inverted.opclass, inverted.column) : "";
  return fmt::format("InvertedScan{} [{}]{}{}", gin, fmt::join(terms, ", "),
                     inverted.phrase.empty() ? "" : " phrase", inverted.recheck ? " recheck" : "");
}

// An integer key can't hold 2.5, so id > 2.5 is expected as >= 3 and id <= 2.5 as < 3. An equality
// needs one matching integer: 5.0 gives a lookup of 5, while 5.5 leaves a full scan.
const Table kIntKey{{{"id", ValueTag::Integer}, {"name", ValueTag::Text}}, {0}, {}};
// -0.0 and 0.0 compare equal, so x >= 0.0 must start at -0.0 to keep both and x < 0.0 must end
// before -0.0. For the same reason x = 0.0 can't become a lookup of a single key.
const Table kRealKey{{{"x", ValueTag::Real}}, {0}, {}};
// The key column ignores case, so the key itself gives no lookup or range here. Equality and range
// go through index ik on the same column instead, without "covers".
const Table kNocaseTextKey{{{"k", ValueTag::Text, Collation::NoCase}}, {0}, {{"ik", {"k"}}}};
// Only the leading column can fix a key value, so a = 1 AND b = 'x' is expected to give the prefix
// [1] and not a two-value lookup.
const Table kIntNocaseKey{
    {{"a", ValueTag::Integer}, {"b", ValueTag::Text, Collation::NoCase}}, {0, 1}, {}};
// Both key columns give a lookup and a alone gives a prefix, but b alone gives nothing because the
// leading column is open. Index ic is there to compete: a = 1 AND c = 3 takes the index rather
// than the prefix. A prefix also wants a value of the column's own type, so a = 1.0 falls back to
// a full scan.
const Table kCompositeKey{
    {{"a", ValueTag::Integer}, {"b", ValueTag::Integer}, {"c", ValueTag::Integer}},
    {0, 1},
    {{"ic", {"c"}}}};
// With a real leading column, even a = 1.5 is expected to give no prefix.
const Table kRealComposite{{{"a", ValueTag::Real}, {"b", ValueTag::Integer}}, {0, 1}, {}};
// Both indexes start with a, so i2 wins only when the filter also says something usable about b.
// On a = 1 alone they tie and the first one listed wins, so the order here matters. With a = 1 AND
// b > 'x' the bound can't be converted for the integer column, and i1 is used. A filter on b alone
// leaves the leading part open and uses neither.
const Table kTwoIndexes{
    {{"id", ValueTag::Integer}, {"a", ValueTag::Integer}, {"b", ValueTag::Integer}},
    {0},
    {{"i1", {"a"}}, {"i2", {"a", "b"}}}};
// The unique index comes second on purpose: if list order alone settled the tie on a = 1, i1 would
// be chosen and the case would fail.
const Table kUniqueSecond{{{"id", ValueTag::Integer}, {"a", ValueTag::Integer}},
                          {0},
                          {{"i1", {"a"}}, {"u1", {"a"}, true}}};
// Three indexes on text columns that differ in whether equality may use them. Index ia shares the
// collation of its column and serves a = 'ABC'. Index ib ignores case on a Binary column, so b =
// 'ABC' can't use it, and fb holds full-text terms and isn't walked for a plain comparison.
const Table kTextIndexes{
    {{"id", ValueTag::Integer},
     {"a", ValueTag::Text, Collation::NoCase},
     {"b", ValueTag::Text},
     {"body", ValueTag::Text}},
    {0},
    {{"ia", {"a"}}, {"ib", {"b NOCASE"}}, {"fb", {"body"}, false, nullptr, true}}};
// Terms are those that a match must contain, so 'a | b' yields none. For 'b & a:* & !c & (d <-> e)
// & f' the expected list is just [b]: the prefix and the negation give no term, and collecting
// stops at the phrase, before f. The plan then needs a recheck. A phrase that is the whole query
// is different: 'd <-> e <2> d' gives [d, e] with "phrase" and no recheck, d being listed once.
const Table kFullText{
    {{"id", ValueTag::Integer}, {"body", ValueTag::Text}, {"v", ValueTag::TsVector}},
    {0},
    {{"fb", {"body"}, false, nullptr, true}, {"fv", {"v"}, false, nullptr, true}}};
// The order of columns matters, because the expected plans name the searched column by position:
// payload is 1, doc 2 and text_doc 5. For {"a": {"b": [1, "y"], "c": true}} on payload, the
// expected terms are c with true and the array elements 1 and y. Keys a and b add none, as their
// values are containers. Constants that yield no terms, such as {"a": {}}, leave a full scan, and
// so does a plain text constant.
const Table kDocuments{{{"id", ValueTag::Integer},
                        {"payload", ValueTag::Jsonb},
                        {"doc", ValueTag::Jsonb},
                        {"part", ValueTag::Jsonb},
                        {"bare", ValueTag::Jsonb},
                        {"text_doc", ValueTag::Json}},
                       {0},
                       {{"g_ops", {"payload"}, false, nullptr, false, GinOpClass::JsonbOps},
                        {"g_path", {"doc"}, false, nullptr, false, GinOpClass::JsonbPathOps},
                        {"g_part", {"part"}, false, "id > 0", false, GinOpClass::JsonbOps},
                        {"g_text", {"text_doc"}, false, nullptr, false, GinOpClass::JsonbOps}}};
// A partial index may serve a query only if the filter guarantees its predicate. For live_a that
// takes deleted = 0 among the conjuncts. For nn_a, a > 1 is enough, since a comparison is never
// true for a NULL a.
const Table kPartial{
    {{"id", ValueTag::Integer}, {"a", ValueTag::Integer}, {"deleted", ValueTag::Integer}},
    {0},
    {{"live_a", {"a"}, false, "deleted = 0"}, {"nn_a", {"deleted"}, false, "a IS NOT NULL"}}};
// Expressions are matched by meaning rather than spelling: LOWER(name), lower(t.name) and CAST(b +
// a AS TEXT) all find their index. The expression also needs a known result type, so a + b = 3
// can't use sum_ab, while the CAST in text_ab supplies one. The constant must fit that type:
// lower(name) = $1 works with a text parameter and not with an integer.
const Table kExprIndexes{{{"id", ValueTag::Integer},
                          {"name", ValueTag::Text},
                          {"a", ValueTag::Integer},
                          {"b", ValueTag::Integer},
                          {"x", ValueTag::Text}},
                         {0},
                         {{"lower_name", {"expr:lower(name)"}},
                          {"sum_ab", {"expr:a + b"}},
                          {"text_ab", {"expr:CAST(a + b AS TEXT)"}},
                          {"int_x", {"expr:CAST(x AS INTEGER)"}}}};
// The index carries the key column as its second part, so r = 4 AND id > 10 uses both conjuncts.
// With r > 4 the range on r ends the usable parts, and the key range on id is chosen.
const Table kPkRangeIndex{
    {{"id", ValueTag::Integer}, {"r", ValueTag::Integer}}, {0}, {{"r_id", {"r", "id"}}}};

struct PlanCase {
  const char* name;
  const Table* table;
  const char* where;  // nullptr: no WHERE clause
  // Compared with the output of describe() character by character.
  const char* expected;
  // Values for $1, $2 and so on. A case may supply fewer than its filter names; $2 with one value
  // is expected to give a full scan.
  std::vector<Value> params = {};
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print a case by name
// in its messages.
void PrintTo(const PlanCase& c, std::ostream* os) {
  *os << c.name;
}

class PlanTableAccessTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTableAccessTest, ChoosesThePlan) {
  const PlanCase& c = GetParam();
  TableSchema schema = build(*c.table);
  // Must be in place before planning and stay alive through it, because the planner needs the
  // value of $1 to build a key from it.
  StatementParamsScope params(c.params);
  std::optional<Expr> where;
  if (c.where != nullptr) where = *parsed(c.where);
  // The planner gets a pointer into where, or null for no clause. The schema and where both stay
  // alive until the plan has been described.
  ScanPlan plan = plan_table_access(schema, where ? &*where : nullptr, true);
  EXPECT_EQ(describe(plan), c.expected) << c.where;
}

// The case name becomes the test name, so it has to be unique here and made of letters and digits.
// Many neighbouring cases differ in one detail, to show which part of the filter changes the plan.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PlanTableAccessTest,
    ::testing::Values(
        PlanCase{"NoWhere", &kIntKey, nullptr, "FullScan"},
        PlanCase{"NoUsableBound", &kIntKey, "name LIKE 'x%'", "FullScan"},
        PlanCase{"KeyEquality", &kIntKey, "id = 5", "PkLookup [5] exact"},
        PlanCase{"MirroredEquality", &kIntKey, "5 = id", "PkLookup [5] exact"},
        PlanCase{"KeyAndFilter", &kIntKey, "id = 5 AND name = 'x'", "PkLookup [5]"},
        PlanCase{"IntegralReal", &kIntKey, "id = 5.0", "PkLookup [5] exact"},
        PlanCase{"FractionalReal", &kIntKey, "id = 5.5", "FullScan"},
        PlanCase{"NullEquality", &kIntKey, "id = NULL", "FullScan"},
        PlanCase{"UnexactRealAbove2To53", &kIntKey, "id = 9007199254740993.0", "FullScan"},
        PlanCase{"LaterEqualityWins", &kIntKey, "id = 1 AND id = 2", "PkLookup [2]"},
        PlanCase{"LaterUnconvertibleEqualityEmptiesSlot", &kIntKey, "id = 1 AND id = 'x'",
                 "FullScan"},
        PlanCase{"Parameter", &kIntKey, "id = $1", "PkLookup [7] exact", {Value::integer(7)}},
        PlanCase{"MissingParameter", &kIntKey, "id = $2", "FullScan", {Value::integer(7)}},
        PlanCase{"ConstantCall", &kIntKey, "id = abs(-4)", "PkLookup [4] exact"},
        PlanCase{"GreaterThanReal", &kIntKey, "id > 2.5", "PkRange [>= 3] start 3 exact"},
        PlanCase{"LessThanReal", &kIntKey, "id < 2.5", "PkRange [< 3] start none exact"},
        PlanCase{"AtMostReal", &kIntKey, "id <= 2.5", "PkRange [< 3] start none exact"},
        PlanCase{"AtMostIntegralReal", &kIntKey, "id <= 2.0", "PkRange [< 3] start none exact"},
        PlanCase{"RealKeyBelowZero", &kRealKey, "x < 0.0", "PkRange [< -0.0] start none exact"},
        PlanCase{"RealKeyFromZero", &kRealKey, "x >= 0.0", "PkRange [>= -0.0] start -0.0 exact"},
        PlanCase{"RealKeyZeroEquality", &kRealKey, "x = 0.0", "FullScan"},
        PlanCase{"Between", &kIntKey, "id BETWEEN 1 AND 10", "PkRange [>= 1, <= 10] start 1 exact"},
        PlanCase{"NotBetween", &kIntKey, "id NOT BETWEEN 1 AND 10", "FullScan"},
        PlanCase{"GreatestLowerBoundStarts", &kIntKey, "id > 3 AND id > 7",
                 "PkRange [> 3, > 7] start 7 exact"},
        PlanCase{"RangeWithFilter", &kIntKey, "id > 3 AND name = 'x'", "PkRange [> 3] start 3"},
        PlanCase{"NocaseTextKeyUsesIndex", &kNocaseTextKey, "k = 'ABC'", "IndexScan ik eq 1 []"},
        PlanCase{"NocaseTextKeyRange", &kNocaseTextKey, "k > 'a' AND k < 'c'",
                 "IndexScan ik eq 0 [> 'a', < 'c']"},
        PlanCase{"CompositeNocaseGivesPrefix", &kIntNocaseKey, "a = 1 AND b = 'x'",
                 "PkPrefix [1] key ok"},
        PlanCase{"CompositePrefix", &kCompositeKey, "a = 1", "PkPrefix [1] key ok"},
        PlanCase{"CompositeLookup", &kCompositeKey, "a = 1 AND b = 2", "PkLookup [1, 2] exact"},
        PlanCase{"CompositeSecondColumnOnly", &kCompositeKey, "b = 2", "FullScan"},
        PlanCase{"IndexBeatsHeldBackPrefix", &kCompositeKey, "a = 1 AND c = 3",
                 "IndexScan ic eq 1 []"},
        PlanCase{"PrefixNeedsExactKind", &kCompositeKey, "a = 1.0", "FullScan"},
        PlanCase{"RealCompositeNoPrefix", &kRealComposite, "a = 1.5", "FullScan"},
        PlanCase{"TwoEqualitiesPickWiderIndex", &kTwoIndexes, "a = 1 AND b = 2",
                 "IndexScan i2 eq 2 [] covers"},
        PlanCase{"RangeBeatsNoRange", &kTwoIndexes, "a = 1 AND b > 2",
                 "IndexScan i2 eq 1 [> 2] covers"},
        PlanCase{"EqualRanksFirstIndexWins", &kTwoIndexes, "a = 1", "IndexScan i1 eq 1 [] covers"},
        PlanCase{"RangeBoundsOnNextPart", &kTwoIndexes, "a = 1 AND b > 5 AND b < 9",
                 "IndexScan i2 eq 1 [> 5, < 9] covers"},
        PlanCase{"UnconvertibleRangeDropsIndex", &kTwoIndexes, "a = 1 AND b > 'x'",
                 "IndexScan i1 eq 1 []"},
        PlanCase{"SecondPartOnlyGivesNothing", &kTwoIndexes, "b = 2", "FullScan"},
        PlanCase{"RealRangeOnIntegerIndex", &kTwoIndexes, "a <= 2.5",
                 "IndexScan i1 eq 0 [< 3] covers"},
        PlanCase{"UniqueBeatsEqualRank", &kUniqueSecond, "a = 1",
                 "IndexScan u1 eq 1 [] unique covers"},
        PlanCase{"NocaseIndexOnNocaseColumn", &kTextIndexes, "a = 'ABC'", "IndexScan ia eq 1 []"},
        PlanCase{"NocaseIndexOnBinaryColumn", &kTextIndexes, "b = 'ABC'", "FullScan"},
        PlanCase{"FtsIndexNotWalked", &kTextIndexes, "body = 'x'", "FullScan"},
        PlanCase{"PartialNeedsItsPredicate", &kPartial, "a = 1", "FullScan"},
        PlanCase{"PartialPredicateAsConjunct", &kPartial, "a = 1 AND deleted = 0",
                 "IndexScan live_a eq 1 []"},
        PlanCase{"PartialNotNullImpliedByComparison", &kPartial, "deleted = 2 AND a > 1",
                 "IndexScan nn_a eq 1 []"},
        PlanCase{"ExpressionIndexFoldsCallName", &kExprIndexes, "LOWER(name) = 'bob'",
                 "IndexScan lower_name eq 1 []"},
        PlanCase{"ExpressionIndexDropsQualifier", &kExprIndexes, "lower(t.name) = 'bob'",
                 "IndexScan lower_name eq 1 []"},
        PlanCase{"ExpressionIndexTextParameter",
                 &kExprIndexes,
                 "lower(name) = $1",
                 "IndexScan lower_name eq 1 []",
                 {Value::text("bob")}},
        PlanCase{"ExpressionIndexIntegerParameter",
                 &kExprIndexes,
                 "lower(name) = $1",
                 "FullScan",
                 {Value::integer(3)}},
        PlanCase{"ExpressionOfUnknownType", &kExprIndexes, "a + b = 3", "FullScan"},
        PlanCase{"CanonicalOperandOrder", &kExprIndexes, "CAST(b + a AS TEXT) = '3'",
                 "IndexScan text_ab eq 1 []"},
        PlanCase{"ExactModeCast", &kExprIndexes, "CAST(x AS INTEGER) = 4.0",
                 "IndexScan int_x eq 1 []"},
        PlanCase{"ExactModeUnconvertible", &kExprIndexes, "CAST(x AS INTEGER) = 'a'", "FullScan"},
        PlanCase{"FtsMatchWithAnotherConjunct", &kTextIndexes,
                 "body @@ to_tsquery('cat & dog') AND id = 1", "PkLookup [1]"},
        PlanCase{"FtsTextUnderItsConfig", &kFullText,
                 "to_tsvector('english', body) @@ to_tsquery('english', 'Dogs & cats')",
                 "InvertedScan [cat, dog]"},
        PlanCase{"FtsTextOtherConfig", &kFullText,
                 "to_tsvector('simple', body) @@ to_tsquery('cat')", "FullScan"},
        PlanCase{"FtsOrHasNoRequiredTerm", &kFullText, "to_tsvector(body) @@ to_tsquery('a | b')",
                 "FullScan"},
        PlanCase{"FtsTermsStopAtAPhrase", &kFullText,
                 "v @@ to_tsquery('simple', 'b & a:* & !c & (d <-> e) & f')",
                 "InvertedScan [b] recheck"},
        PlanCase{"FtsWeightedLexemeRechecks", &kFullText, "v @@ to_tsquery('simple', 'a:A & b')",
                 "InvertedScan [a, b] recheck"},
        PlanCase{"FtsOtherConjunctRechecks", &kFullText,
                 "v @@ to_tsquery('simple', 'a & b') AND body <> 'x'",
                 "InvertedScan [a, b] recheck"},
        PlanCase{"FtsPhraseFirstGivesNoTerms", &kFullText,
                 "v @@ to_tsquery('simple', 'd <-> e & f')", "FullScan"},
        PlanCase{"FtsPhraseDecidedByPositions", &kFullText,
                 "v @@ to_tsquery('simple', 'd <-> e <2> d')", "InvertedScan [d, e] phrase"},
        PlanCase{"FtsPhraseWithAnotherConjunctRechecks", &kFullText,
                 "v @@ to_tsquery('simple', 'd <-> e') AND body <> 'x'",
                 "InvertedScan [d, e] phrase recheck"},
        PlanCase{"FtsPhraseOfPrefixGivesNoTerms", &kFullText,
                 "v @@ to_tsquery('simple', 'd:* <-> e')", "FullScan"},
        PlanCase{"FtsPhraseOverAndGivesNoTerms", &kFullText,
                 "v @@ to_tsquery('simple', '(d & f) <-> e')", "FullScan"},
        PlanCase{"FtsTextParameterReadAsPlainQuery",
                 &kFullText,
                 "v @@ $1",
                 "InvertedScan [cat, fat]",
                 {Value::text("The fat cats")}},
        PlanCase{"FtsTextColumnWithoutToTsvector", &kFullText, "body @@ to_tsquery('cat')",
                 "FullScan"},
        PlanCase{"GinObject", &kDocuments, "payload @> CAST('{\"a\": 1, \"b\": \"x\"}' AS JSONB)",
                 "InvertedScan gin 0 column 1 [\\x02a\\x001, \\x02b\\x00x] recheck"},
        PlanCase{"GinNestedLeavesObjectKeysOut", &kDocuments,
                 "payload @> '{\"a\": {\"b\": [1, \"y\"], \"c\": true}}'::jsonb",
                 "InvertedScan gin 0 column 1 [\\x02c\\x00true, \\x031, \\x03y] recheck"},
        PlanCase{"GinParameter",
                 &kDocuments,
                 "payload @> $1",
                 "InvertedScan gin 0 column 1 [\\x02a\\x001] recheck",
                 {Value::json(R"({"a": 1})")}},
        PlanCase{"GinTextParameter",
                 &kDocuments,
                 "payload @> $1",
                 "FullScan",
                 {Value::text(R"({"a": 1})")}},
        PlanCase{"GinPathOpsHash", &kDocuments, "doc @> CAST('{\"a\": 1}' AS JSONB)",
                 "InvertedScan gin 1 column 2 [\\xd5\\x817\\x1d] recheck"},
        PlanCase{"GinPathOpsBareScalar", &kDocuments, "doc @> CAST('1' AS JSONB)",
                 "InvertedScan gin 1 column 2 [\\xaf\\x1d*/] recheck"},
        PlanCase{"GinJsonColumn", &kDocuments, "text_doc @> CAST('[\"x\"]' AS JSON)",
                 "InvertedScan gin 0 column 5 [\\x03x] recheck"},
        PlanCase{"GinOpsBareScalarGivesNoTerms", &kDocuments, "payload @> CAST('1' AS JSONB)",
                 "FullScan"},
        PlanCase{"GinOpsObjectKeysAloneGiveNoTerms", &kDocuments,
                 "payload @> CAST('{\"a\": {}}' AS JSONB)", "FullScan"},
        PlanCase{"GinEmptyObjectGivesNoTerms", &kDocuments, "doc @> CAST('{}' AS JSONB)",
                 "FullScan"},
        PlanCase{"GinPartialIndex", &kDocuments, "part @> CAST('{\"a\": 1}' AS JSONB)", "FullScan"},
        PlanCase{"GinUnindexedColumn", &kDocuments, "bare @> CAST('{\"a\": 1}' AS JSONB)",
                 "FullScan"},
        PlanCase{"GinColumnOnTheRight", &kDocuments, "payload @> doc", "FullScan"},
        PlanCase{"GinConstantOnTheLeft", &kDocuments, "CAST('{\"a\": 1}' AS JSONB) @> payload",
                 "FullScan"},
        PlanCase{"GinContainedBy", &kDocuments, "payload <@ CAST('{\"a\": 1}' AS JSONB)",
                 "FullScan"},
        PlanCase{"GinNullConstant", &kDocuments, "payload @> NULL", "FullScan"},
        PlanCase{"GinTextLiteral", &kDocuments, "payload @> '{\"a\": 1}'", "FullScan"},
        PlanCase{"GinWithAnotherConjunct", &kDocuments,
                 "payload @> CAST('{\"a\": 1}' AS JSONB) AND bare IS NULL", "FullScan"},
        PlanCase{"IndexContinuesKeyRange", &kPkRangeIndex, "r = 4 AND id > 10",
                 "IndexScan r_id eq 1 [> 10] covers"},
        PlanCase{"IndexRangeWithFilterNotExact", &kTwoIndexes, "a > 1 AND b = 2 + id",
                 "IndexScan i1 eq 0 [> 1]"},
        PlanCase{"IndexRangeWithNullTestNotExact", &kTwoIndexes, "a >= 1 AND a <= 3 AND b IS NULL",
                 "IndexScan i1 eq 0 [>= 1, <= 3]"},
        PlanCase{"RepeatedIndexEqualityNotExact", &kTwoIndexes, "a = 1 AND a = 2",
                 "IndexScan i1 eq 1 []"},
        PlanCase{"NocaseIndexRangeNotExact", &kNocaseTextKey, "k >= 'a'",
                 "IndexScan ik eq 0 [>= 'a']"},
        PlanCase{"KeyRangeWithoutContinuingIndex", &kPkRangeIndex, "r > 4 AND id > 10",
                 "PkRange [> 10] start 10"},
        // 2^53 + 1 converts to 2^53, so neither bound takes it.
        PlanCase{"KeyAboveTwo53", &kIntKey, "id > 9007199254740992.0",
                 "PkRange [>= 9007199254740994] start 9007199254740994 exact"},
        PlanCase{"KeyAtMostTwo53", &kIntKey, "id <= 9007199254740992.0",
                 "PkRange [< 9007199254740994] start none exact"},
        PlanCase{"IndexAboveTwo53", &kTwoIndexes, "a > 9007199254740992.0",
                 "IndexScan i1 eq 0 [>= 9007199254740994] covers"},
        PlanCase{"IndexEqualityTwo53Ambiguous", &kTwoIndexes, "a = 9007199254740992.0",
                 "FullScan"}),
    [](const auto& info) { return std::string(info.param.name); });

// The loop builds a tree that leans left, with id = 0 as its deepest leaf under 99,999 AND nodes.
// The planner has to reach the bottom to find the key equality. Code that recursed once per AND
// would need that many stack frames, in the planner or when the tree is destroyed.
TEST(PlanTableAccessDeep, HundredThousandConjunctsPlan) {
  TableSchema schema = build(kIntKey);
  Expr chain = *parsed("id = 0");
  for (int i = 1; i < 100'000; ++i) {
    // Moving chain into the new node keeps each round cheap; a copy would repeat the whole tree
    // every time.
    chain = Expr(Expr::BinaryOp{Box<Expr>(std::move(chain)), BinaryOperator::And,
                                Box<Expr>(*parsed("name <> 'x'"))});
  }
  // No "exact" here, since the conjuncts on name still have to be tested on the row found.
  EXPECT_EQ(describe(plan_table_access(schema, &chain, true)), "PkLookup [0]");
}

}  // namespace
}  // namespace keldorn::sql
