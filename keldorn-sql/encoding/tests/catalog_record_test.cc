/*
 * Pins down the stored bytes of table, view, trigger and materialized-view records and what their
 * decoders refuse. Table schemas are tested against exact bytes, against short hand-built records
 * of every version, against broken records paired with their messages, and by encoding and
 * decoding random schemas. single_key_table and record describe the same one-column table, one as
 * a schema and one as bytes, and most schema cases start from either. Because the bytes are
 * written by hand, a change to the order or width of a section shows up here even if encoder and
 * decoder still agree with each other.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/catalog_object_records.h"
#include "keldorn-sql/encoding/table_schema_codec.h"
#include "keldorn-sql/encoding/tests/byte_helpers.h"
#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/types/tests/random_values.h"

namespace keldorn::sql {
namespace {

using testing::hex;
using testing::to_hex;

std::string message_of(const SqlError& e) {
  return e.message();
}

// Sets only what differs from a fresh column. Position stays 0, which is right for a single column
// and is what the key list refers to.
TableSchema single_key_table() {
  TableParts parts;
  parts.name = "t";
  ColumnSchema id;
  id.name = "id";
  id.data_type = DataType::of(ValueTag::Integer);
  id.nullable = false;
  parts.columns.push_back(id);
  parts.primary_key = {0};
  return *build_physical_layout(std::move(parts));
}

TEST(TableSchemaRecord, SingleKeyTableBytes) {
  auto bytes = encode_table_schema(single_key_table());
  ASSERT_TRUE(bytes.has_value());
  // After version 0E come name t (01 00 74), one column (01 00), name id (02 00 69 64), type tag
  // 04, nullable 0, position 00 00 and the key list 01 00 00 00. The last 12 bytes are zero: index
  // count 2, column flags 1, check count 2, foreign-key count 2, dropped count 2, generated tag 1,
  // collation 1 and STRICT 1.
  EXPECT_EQ(to_hex(*bytes),
            "0E 01 00 74 01 00 02 00 69 64 04 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00");
  auto decoded = decode_table_schema(*bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_TRUE(same_schema(*decoded, single_key_table()));
}

// A version-v record of table t with one NOT NULL INTEGER key column id, the given
// sections appended after the primary key.
std::vector<std::uint8_t> record(std::uint8_t version, const char* tail) {
  // This part has the same layout in every version, so only the leading byte changes and `tail`
  // begins at the index section.
  auto bytes = hex("01 00 74 01 00 02 00 69 64 04 00 00 00 01 00 00 00");
  bytes.insert(bytes.begin(), version);
  auto rest = hex(tail);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

// `tail` is the hex passed to record, and `strict` is the flag the decoded schema must show, the
// one member that varies between the cases.
struct VersionCase {
  const char* name;
  std::uint8_t version;
  const char* tail;
  bool strict;
};

class OlderVersionTest : public ::testing::TestWithParam<VersionCase> {};

// Checks that members whose section is missing from a version come out empty, binary or false
// instead of failing the decode.
TEST_P(OlderVersionTest, DecodesWithDefaults) {
  const VersionCase& c = GetParam();
  auto decoded = decode_table_schema(record(c.version, c.tail));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->name, "t");
  ASSERT_EQ(decoded->columns.size(), 1u);
  EXPECT_FALSE(decoded->columns[0].nullable);
  EXPECT_EQ(decoded->columns[0].collation, Collation::Binary);
  EXPECT_EQ(decoded->primary_key, (std::vector<std::uint16_t>{0}));
  EXPECT_TRUE(decoded->indexes.empty());
  EXPECT_TRUE(decoded->foreign_keys.empty());
  EXPECT_EQ(decoded->strict, c.strict);
}

// Section bytes per version after the primary key: indexes (2), column flags, table
// checks, foreign keys (3), dropped (4), generated (5), collations, index collations
// (7), kinds (9), STRICT (7; required at 14), expression keys (12), ANN filters (14).
INSTANTIATE_TEST_SUITE_P(
    Versions, OlderVersionTest,
    ::testing::Values(VersionCase{"V1", 1, "", false}, VersionCase{"V2", 2, "00 00", false},
                      VersionCase{"V3", 3, "00 00 00 00 00 00 00", false},
                      VersionCase{"V4", 4, "00 00 00 00 00 00 00 00 00", false},
                      VersionCase{"V5", 5, "00 00 00 00 00 00 00 00 00 00", false},
                      VersionCase{"V6", 6, "00 00 00 00 00 00 00 00 00 00", false},
                      VersionCase{"V7WithoutStrict", 7, "00 00 00 00 00 00 00 00 00 00 00", false},
                      VersionCase{"V7Strict", 7, "00 00 00 00 00 00 00 00 00 00 00 01", true},
                      VersionCase{"V8", 8, "00 00 00 00 00 00 00 00 00 00 00 01", true},
                      VersionCase{"V9", 9, "00 00 00 00 00 00 00 00 00 00 00", false},
                      VersionCase{"V10", 10, "00 00 00 00 00 00 00 00 00 00 00 01", true},
                      VersionCase{"V11", 11, "00 00 00 00 00 00 00 00 00 00 00", false},
                      VersionCase{"V12", 12, "00 00 00 00 00 00 00 00 00 00 00 00 00", false},
                      VersionCase{"V13", 13, "00 00 00 00 00 00 00 00 00 00 00 00 00", false},
                      VersionCase{"V14", 14, "00 00 00 00 00 00 00 00 00 00 00 01", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Used for schema records here and for the object records further down. `error` leaves out the
// "invalid value: " prefix, which both tests add themselves.
struct BadRecord {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* error;
};

class BadSchemaRecordTest : public ::testing::TestWithParam<BadRecord> {};

// Compares the whole message, so a record that fails for a different reason than intended does not
// pass.
TEST_P(BadSchemaRecordTest, NamesTheFault) {
  auto decoded = decode_table_schema(GetParam().bytes);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(message_of(decoded.error()), std::string("invalid value: ") + GetParam().error);
}

std::vector<BadRecord> bad_schema_records() {
  // One index "i" over column 0, version 14, with the given kind bytes.
  auto with_kind = [](const char* kind) {
    // Reads as one index (01 00) named i (01 00 69) with one key part (01 00) at position 0 and
    // not unique, 10 bytes. Ten zero bytes follow: column flags, three empty lists of 2 bytes
    // each, generated tag, predicate flag and column collation. Then 01 00 00 is the index's one
    // collation, and the kind comes next.
    std::string tail = "01 00 01 00 69 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 ";
    tail += kind;
    return record(14, tail.c_str());
  };
  // Each record is well formed up to the byte at fault, so that fault is the first one met.
  // GeneratedTagThree has four zero bytes after its tag because the text is read before the tag is
  // judged. In ExpressionKeySqlTooShort the entry claims 9 bytes of SQL and has one.
  // CorruptColumnCount claims 65535 columns with one byte left. VersionFifteen is one above
  // kTableSchemaVersion and has to move when that constant grows.
  return {
      {"EmptyValue", {}, "invalid schema version"},
      {"VersionZero", {0x00, 0x01, 0x00}, "invalid schema version"},
      {"VersionFifteen", {0x0F, 0x01, 0x00}, "invalid schema version"},
      {"VersionAndOneByte", {0x0E, 0x01}, "truncated schema metadata"},
      {"V14WithoutStrictByte", record(14, "00 00 00 00 00 00 00 00 00 00 00"),
       "truncated schema metadata"},
      {"UnknownTypeTag", hex("01 01 00 74 01 00 01 00 61 10 01 00 00 00 00"),
       "unknown data type tag"},
      {"GeneratedTagThree", record(5, "00 00 00 00 00 00 00 00 00 03 00 00 00 00"),
       "unknown GENERATED kind tag"},
      {"FtsKindLastByte", with_kind("02"), "FTS index missing config_id"},
      {"GinOpclassTwo", with_kind("01 02"), "unknown GIN opclass tag"},
      {"AnnMetricThree", with_kind("03 03"), "unknown ANN metric tag"},
      {"KindFour", with_kind("04"), "unknown IndexKind tag"},
      {"CollationFour", record(7, "00 00 00 00 00 00 00 00 00 00 04"), "unknown collation tag"},
      {"ForeignKeyOnDelete",
       record(6, "00 00 00 00 00 01 00 00 00 01 00 00 00 01 00 70 00 00 00 00 00 05 00"),
       "unknown FK on_delete tag"},
      {"ForeignKeyOnUpdate",
       record(6, "00 00 00 00 00 01 00 00 00 01 00 00 00 01 00 70 00 00 00 00 00 00 07"),
       "unknown FK on_update tag"},
      {"ExpressionKeyTooShort", with_kind("00 00 01 00 00 00"), "truncated index expression key"},
      {"ExpressionKeySqlTooShort", with_kind("00 00 01 00 00 00 09 00 00 00 61"),
       "truncated expression-key SQL"},
      {"AnnFilterColumnsMissing", with_kind("00 00 00 00"), "truncated ANN filter columns"},
      {"CorruptColumnCount", hex("01 01 00 74 FF FF 01"), "truncated schema metadata"},
      {"DroppedPastTheSlots", record(4, "00 00 00 00 00 00 00 01 00 05 00"),
       "invalid dropped physical column positions"},
  };
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Crafted, BadSchemaRecordTest, ::testing::ValuesIn(bad_schema_records()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TableSchemaRecord, StoredExpressionsAreParsedAgain) {
  // Column flags: DEFAULT present, text "1".
  auto decoded = decode_table_schema(record(3, "00 00 01 01 00 31 00 00 00 00"));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->columns[0].default_sql, "1");
  EXPECT_NE(decoded->columns[0].default_expr, nullptr);
  // Same layout with a text of two bytes, 28 28, which is "((" and does not parse.
  auto broken = decode_table_schema(record(3, "00 00 01 02 00 28 28 00 00 00 00"));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "invalid value: cannot parse DEFAULT expression: ((");
  auto schema = single_key_table();
  schema.columns[0].check_sql = "id > 0";
  schema.columns[0].check_name = "positive";
  // The expression is a default one and only the text is real; the encoder writes the text alone,
  // so the text is what has to come back.
  schema.check_constraints.push_back({std::nullopt, Expr(), "id < 100"});
  auto again = decode_table_schema(*encode_table_schema(schema));
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->columns[0].check_sql, "id > 0");
  EXPECT_EQ(again->columns[0].check_name, "positive");
  ASSERT_EQ(again->check_constraints.size(), 1u);
  EXPECT_EQ(again->check_constraints[0].sql, "id < 100");
  // A constraint without a name must return without one, not with an empty name.
  EXPECT_FALSE(again->check_constraints[0].name.has_value());
}

TEST(TableSchemaRecord, InvalidUtf8NameReadsWithReplacement) {
  // Version 1, a name of three bytes (61 FF 62), no columns and an empty key list. Reading is more
  // lenient than writing: FF becomes U+FFFD, while the encoder refuses such a name.
  auto decoded = decode_table_schema(hex("01 03 00 61 FF 62 00 00 00 00"));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  // The literal is split because a hex escape takes all hex digits that follow, and the b would
  // otherwise join \xBD.
  EXPECT_EQ(decoded->name,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(TableSchemaRecord, RefusesWhatCannotBeReadBack) {
  auto schema = single_key_table();
  schema.name = "a\xFF";
  auto refused = encode_table_schema(schema);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid value: schema metadata text is not valid UTF-8");
  schema = single_key_table();
  // One byte more than a 16-bit length can express, since the largest is 65535.
  schema.name = std::string(65536, 'n');
  EXPECT_EQ(encode_table_schema(schema).error().message(),
            "invalid value: schema metadata field exceeds 65535 bytes or entries");
}

// Values and slots that only a running statement has: a bound outer column and an
// input slot, directly and inside a subquery.
std::shared_ptr<const Expr> bound_value() {
  return std::make_shared<const Expr>(Expr(Expr::BoundColumn{Value::integer(1)}));
}

std::shared_ptr<const Expr> input_slot() {
  return std::make_shared<const Expr>(Expr(Expr::InputRef{0, std::nullopt}));
}

std::shared_ptr<const Expr> bound_inside_subquery() {
  auto exists = parse_expression("EXISTS (SELECT 1 FROM u WHERE u.a = 1)");
  EXPECT_TRUE(exists.has_value());
  // Reaches into the parsed subquery and replaces the right side of u.a = 1, so the bound value
  // sits where only a walk that enters subqueries finds it.
  auto& where = *exists->get_if<Expr::Exists>()->subquery->where_clause;
  where.get_if<Expr::BinaryOp>()->right = Box<Expr>(Expr(Expr::BoundColumn{Value::integer(1)}));
  return std::make_shared<const Expr>(std::move(*exists));
}

struct RuntimeBoundCase {
  const char* name;
  // A plain function pointer: the lambdas in the case list convert to it as long as they capture
  // nothing.
  void (*place)(TableSchema&);
};

class RuntimeBoundSchemaTest : public ::testing::TestWithParam<RuntimeBoundCase> {};

// Each case puts one runtime-only expression into an otherwise storable schema, so a place that
// the search leaves out makes its case fail.
TEST_P(RuntimeBoundSchemaTest, IsRefusedBeforeAnyOtherCheck) {
  auto schema = single_key_table();
  GetParam().place(schema);
  EXPECT_EQ(encode_table_schema(schema).error().message(),
            "invalid value: runtime-bound columns cannot be stored in schema definitions");
  // Dropped positions the width check refuses do not change which fault is named.
  schema.dropped_positions = {3, 3};
  EXPECT_EQ(encode_table_schema(schema).error().message(),
            "invalid value: runtime-bound columns cannot be stored in schema definitions");
}

// Gives the index cases one ordinary column key, so that the predicate or the added expression key
// is the only cause for refusal.
IndexDef index_on_id() {
  IndexDef index;
  index.name = "i";
  index.key_parts.push_back(ColumnKey{0, Collation::Binary});
  return index;
}

// Covers each place the encoder searches: the three column expressions, table checks, index
// predicates and expression keys. A new place for expressions in the schema needs a case here.
std::vector<RuntimeBoundCase> runtime_bound_cases() {
  return {
      {"Default", [](TableSchema& s) { s.columns[0].default_expr = bound_value(); }},
      {"ColumnCheck", [](TableSchema& s) { s.columns[0].check_expr = input_slot(); }},
      {"Generated", [](TableSchema& s) { s.columns[0].generated_expr = bound_value(); }},
      {"TableCheckSubquery",
       [](TableSchema& s) {
         // A table check holds its expression by value, hence the dereference; the other places
         // share a pointer.
         s.check_constraints.push_back(TableCheckConstraint{"c", *bound_inside_subquery(), "x"});
       }},
      {"IndexPredicate",
       [](TableSchema& s) {
         IndexDef index = index_on_id();
         index.predicate_expr = bound_inside_subquery();
         index.predicate_sql = "x";
         s.indexes.push_back(std::move(index));
       }},
      {"IndexExpressionKey",
       [](TableSchema& s) {
         IndexDef index = index_on_id();
         // Put second, after the column key, so the search has to go past the first part.
         index.key_parts.push_back(ExpressionKey{input_slot(), "x"});
         s.indexes.push_back(std::move(index));
       }},
  };
}

INSTANTIATE_TEST_SUITE_P(Places, RuntimeBoundSchemaTest, ::testing::ValuesIn(runtime_bound_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Counterpart of the refusals above: the same EXISTS subquery without a bound value is accepted,
// which shows that the subquery itself is not the reason.
TEST(TableSchemaRecord, ConvertedExpressionsAreStored) {
  auto schema = single_key_table();
  auto exists = parse_expression("EXISTS (SELECT 1 FROM u WHERE u.a = 1)");
  ASSERT_TRUE(exists.has_value());
  schema.columns[0].check_expr = std::make_shared<const Expr>(*exists);
  schema.columns[0].check_sql = "EXISTS (SELECT 1 FROM u WHERE u.a = 1)";
  EXPECT_TRUE(encode_table_schema(schema).has_value());
}

// Builds a schema that must be valid, since the caller expects encoding to succeed. It sets no SQL
// texts and no expression keys; those have tests of their own.
TableSchema random_schema(testing::RandomValues& random) {
  TableParts parts;
  parts.name = random.text();
  std::size_t n = 1 + random.pick(6);
  for (std::size_t i = 0; i < n; ++i) {
    ColumnSchema column;
    column.name = random.text();
    // Null is among the possible tags. A vector is built separately because it alone has a
    // dimension to survive the trip.
    auto tag = static_cast<ValueTag>(random.pick(16));
    column.data_type = tag == ValueTag::Vector
                           ? DataType::vector(static_cast<std::uint16_t>(random.pick(2000)))
                           : DataType::of(tag);
    // Positions follow the index in the vector, as the layout and the position check expect.
    column.position = static_cast<std::uint16_t>(i);
    column.nullable = random.pick(2);
    column.collation = static_cast<Collation>(random.pick(4));
    parts.columns.push_back(std::move(column));
  }
  if (random.pick(2)) parts.primary_key.push_back(static_cast<std::uint16_t>(random.pick(n)));
  // Key columns live in the key and take no slot. With 3 columns and one key there are 2 value
  // columns; one dropped slot makes 3, so positions 0 to 2 are possible, which is
  // pick(value_columns + 1).
  std::size_t value_columns = n - parts.primary_key.size();
  if (random.pick(3) == 0)
    parts.dropped_positions.push_back(static_cast<std::uint16_t>(random.pick(value_columns + 1)));
  for (std::size_t i = random.pick(3); i > 0; --i) {
    IndexDef index;
    index.name = random.text();
    index.unique = random.pick(2);
    for (std::size_t k = 1 + random.pick(3); k > 0; --k) {
      index.key_parts.push_back(ColumnKey{static_cast<std::uint16_t>(random.pick(n)),
                                          static_cast<Collation>(random.pick(4))});
    }
    // The default branch leaves the index a B-tree. Filter columns are set for ANN alone, so the
    // other indexes exercise the empty list.
    switch (random.pick(4)) {
      case 1:
        index.kind.node =
            IndexKind::Inverted{InvertedKind{InvertedKind::Gin{GinOpClass::JsonbPathOps}}};
        break;
      case 2:
        index.kind.node = IndexKind::Inverted{InvertedKind{InvertedKind::Fts{0}}};
        break;
      case 3:
        index.kind.node = IndexKind::Inverted{InvertedKind{InvertedKind::Ann{AnnMetric::Cosine}}};
        index.ann_filter_cols = {static_cast<std::uint16_t>(random.pick(n))};
        break;
      default:
        break;
    }
    parts.indexes.push_back(std::move(index));
  }
  if (random.pick(2)) {
    ForeignKeySchema fk;
    // The leading f keeps the name from being empty: an absent name is stored with length zero, so
    // an empty one would come back as absent.
    if (random.pick(2)) fk.name = "f" + random.text();
    fk.columns = {static_cast<std::uint16_t>(random.pick(n))};
    fk.foreign_table = random.text();
    fk.referred_columns = {random.text()};
    fk.on_delete = static_cast<FkAction>(random.pick(5));
    fk.on_update = static_cast<FkAction>(random.pick(5));
    fk.deferrable = random.pick(2);
    fk.initially_deferred = random.pick(2);
    parts.foreign_keys.push_back(std::move(fk));
  }
  auto schema = build_physical_layout(std::move(parts));
  EXPECT_TRUE(schema.has_value());
  // Set after the layout is built, as decode_sections does.
  schema->strict = random.pick(2);
  return *schema;
}

// The fixed seed lets a failure be repeated, and the bytes are printed to show which record it
// was.
TEST(TableSchemaRecord, DecodeInvertsEncode) {
  testing::RandomValues random(77);
  for (int i = 0; i < 500; ++i) {
    TableSchema schema = random_schema(random);
    auto bytes = encode_table_schema(schema);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    auto decoded = decode_table_schema(*bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    ASSERT_TRUE(same_schema(*decoded, schema)) << to_hex(*bytes);
  }
}

TEST(ViewRecord, BytesAndRoundTrip) {
  ViewDef view{"v", "SELECT 1", {}};
  auto bytes = encode_view_definition(view);
  ASSERT_TRUE(bytes.has_value());
  // Version 01, name v with a 2-byte length, query with a 4-byte length of 8, then an empty alias
  // list (00 00).
  EXPECT_EQ(to_hex(*bytes), "01 01 00 76 08 00 00 00 53 45 4C 45 43 54 20 31 00 00");
  EXPECT_EQ(*decode_view_definition(*bytes), view);
  ViewDef aliased{"w", "SELECT a, b FROM t", {"x", "y"}};
  EXPECT_EQ(*decode_view_definition(*encode_view_definition(aliased)), aliased);
  // A byte after the alias list does not disturb the decoder.
  auto extra = *bytes;
  extra.push_back(0x7F);
  EXPECT_EQ(*decode_view_definition(extra), view);
}

// Holds one UPDATE event with two columns and just one alias, so the lists and the absent values
// both show up in the bytes.
TriggerDef update_trigger() {
  TriggerDef trigger;
  trigger.name = "tr";
  trigger.timing = TriggerTiming::After;
  trigger.events = {TriggerEvent{TriggerEvent::Kind::Update, {"a", "b"}}};
  trigger.target = "t";
  trigger.granularity = TriggerGranularity::ForEachStatement;
  trigger.referencing = TransitionTables{"n", std::nullopt};
  trigger.body_sql = "X";
  trigger.enabled = true;
  // Eight different bytes make the byte order visible; the record ends in 08 07 06 05 04 03 02 01,
  // lowest byte first.
  trigger.created = 0x0102030405060708;
  return trigger;
}

TEST(TriggerRecord, NewTableAliasOnlyStoresTheOldAliasEmptyFirst) {
  auto bytes = encode_trigger_definition(update_trigger());
  ASSERT_TRUE(bytes.has_value());
  // After the name come timing 01, one event (01 00) of kind 02 with columns a and b, target t and
  // granularity 01. The next 01 says aliases follow: 00 00 for the old table, 01 00 6E for the new
  // one. Then 00 for no WHEN, the body X with a 4-byte length, 01 for enabled and the 8-byte
  // creation value.
  EXPECT_EQ(to_hex(*bytes),
            "01 02 00 74 72 01 01 00 02 02 00 01 00 61 01 00 62 01 00 74 01 01 00 00 01 00 6E "
            "00 01 00 00 00 58 01 08 07 06 05 04 03 02 01");
  auto decoded = decode_trigger_definition(*bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(*decoded, update_trigger());
  // The empty text stored for the old alias must be read as absent.
  EXPECT_FALSE(decoded->referencing->old_table_alias.has_value());
}

TEST(TriggerRecord, RoundTripsEveryField) {
  TriggerDef trigger = update_trigger();
  trigger.timing = TriggerTiming::InsteadOf;
  // Uses all three event kinds, with an UPDATE that lists no columns.
  trigger.events = {TriggerEvent{TriggerEvent::Kind::Insert, {}},
                    TriggerEvent{TriggerEvent::Kind::Delete, {}},
                    TriggerEvent{TriggerEvent::Kind::Update, {}}};
  trigger.referencing = TransitionTables{std::nullopt, "o"};
  trigger.when_sql = "new.a > 1";
  trigger.enabled = false;
  // A negative value shows that the sign survives.
  trigger.created = -5;
  EXPECT_EQ(*decode_trigger_definition(*encode_trigger_definition(trigger)), trigger);
  // With both optional parts gone the record gets shorter, and the decoder must still find the
  // body.
  trigger.referencing.reset();
  trigger.when_sql.reset();
  EXPECT_EQ(*decode_trigger_definition(*encode_trigger_definition(trigger)), trigger);
}

class BadObjectRecordTest : public ::testing::TestWithParam<BadRecord> {};

TEST_P(BadObjectRecordTest, NamesTheFault) {
  const BadRecord& c = GetParam();
  std::string name = c.name;
  // Starts as success and changes only if the chosen decoder fails, so a record that is wrongly
  // accepted trips the assertion below.
  SqlResult<void> outcome;
  // The case name picks the decoder. Names starting with neither View nor Matview go to the
  // trigger decoder.
  if (name.starts_with("View")) {
    auto r = decode_view_definition(c.bytes);
    if (!r) outcome = std::unexpected(r.error());
  } else if (name.starts_with("Matview")) {
    auto r = decode_matview_definition(c.bytes);
    if (!r) outcome = std::unexpected(r.error());
  } else {
    auto r = decode_trigger_definition(c.bytes);
    if (!r) outcome = std::unexpected(r.error());
  }
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message(), std::string("invalid value: ") + c.error);
}

// Tags are judged as soon as they are read: timing 03 is refused although the record ends there,
// while a record that ends after the name is truncated. ViewQueryCut claims 8 bytes of query and
// has one. MatviewCut stops after the populated byte, before the 8 bytes that should follow it.
INSTANTIATE_TEST_SUITE_P(
    Crafted, BadObjectRecordTest,
    ::testing::Values(
        BadRecord{"ViewEmpty", {}, "invalid view definition version"},
        BadRecord{"ViewVersionTwo", hex("02 01 00 76"), "invalid view definition version"},
        BadRecord{"ViewTwoBytes", hex("01 01"), "truncated schema metadata"},
        BadRecord{"ViewQueryCut", hex("01 01 00 76 08 00 00 00 53"), "truncated schema metadata"},
        BadRecord{"TriggerVersion", hex("00 01 00 74 00"), "invalid trigger definition version"},
        BadRecord{"TriggerTimingLastByte", hex("01 02 00 74 72 03"), "invalid trigger timing tag"},
        BadRecord{"TriggerEndsAfterName", hex("01 02 00 74 72"), "truncated schema metadata"},
        BadRecord{"TriggerEventTag", hex("01 02 00 74 72 00 01 00 03"),
                  "invalid trigger event tag"},
        BadRecord{"TriggerGranularity", hex("01 02 00 74 72 00 01 00 00 01 00 74 02"),
                  "invalid trigger granularity tag"},
        BadRecord{"TriggerEndsBeforeBody", hex("01 02 00 74 72 00 01 00 00 01 00 74 00 00 00"),
                  "truncated schema metadata"},
        BadRecord{"MatviewVersion", hex("05 01 00 6D"), "invalid matview definition version"},
        BadRecord{"MatviewCut", hex("01 01 00 6D 00 00 00 00 01 00 6D 01"),
                  "truncated schema metadata"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MatviewRecord, RoundTripAndPopulatedByte) {
  MatviewDef matview{"m", "SELECT 1", "m", 1234, false};
  auto bytes = encode_matview_definition(matview);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*decode_matview_definition(*bytes), matview);
  auto two = *bytes;
  // The record ends in the populated byte and an 8-byte number, which puts that byte 9 from the
  // end. A stored 2 counts as true.
  two[two.size() - 9] = 2;
  EXPECT_TRUE(decode_matview_definition(two)->populated);
}

TEST(ObjectRecords, RefuseInvalidUtf8) {
  // C3 opens a two-byte UTF-8 sequence and nothing follows it.
  ViewDef view{"v\xC3", "SELECT 1", {}};
  EXPECT_EQ(encode_view_definition(view).error().message(),
            "invalid value: schema metadata text is not valid UTF-8");
}

}  // namespace
}  // namespace keldorn::sql
