// Where JSONB bytes enter the engine and whether they arrive marked well formed: bytes a
// caller binds are unmarked, so a path walk checks them first and malformed ones keep
// the decoder's error; casts, built values, path results and stored cells are marked,
// so the walk runs over them without a check. The checks are counted on this thread.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/connection/statement_handlers.h"
#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/json/jsonb_check.h"
#include "keldorn-sql/json/jsonb_decoder.h"
#include "keldorn-sql/json/tests/jsonb_test_support.h"
#include "keldorn-sql/types/jsonb_mark.h"
#include "keldorn/tests/database_test_support.h"

namespace keldorn::sql {
namespace {

using testing::from_hex;

// Twenty bytes of "x", which take every document here past the inline capacity: inline
// payloads are never marked, so a walk checks them whatever their origin.
constexpr std::string_view kPad = "xxxxxxxxxxxxxxxxxxxx";
const std::string kPadHex = "5C 14 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78";

// {"a":{"b":1,"pad":...},"pad":...} as the encoder writes it, bound unmarked.
Value bound_canonical() {
  auto encoded =
      parse_jsonb_text(fmt::format(R"({{"a":{{"b":1,"pad":"{0}"}},"pad":"{0}"}})", kPad));
  EXPECT_TRUE(encoded.has_value());
  return encoded ? Value::jsonb(encoded->bytes()) : Value::null();
}
// {"b":"xx...","a":false}: well formed, keys out of order.
Value bound_unordered() {
  return Value::jsonb(from_hex("7C 1B 51 62 " + kPadHex + " 51 61 20"));
}

class JsonbEntryTest : public keldorn::testing::DatabaseTest {
 protected:
  void SetUp() override {
    db = create(false, false);
    ASSERT_NE(db, nullptr);
    auto opened = Connection::open(*db, default_statement_handlers());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    conn = std::move(*opened);
    run("CREATE TABLE t (id INTEGER PRIMARY KEY, doc JSONB)");
    run(fmt::format(
        R"(INSERT INTO t VALUES (1, '{{"items":[{{"price":12.5,"sku":"{0}"}},{{"price":3,"sku":"{0}"}}]}}'))",
        kPad));
  }
  void TearDown() override { conn.reset(); }

  void run(std::string_view sql, std::vector<Value> params = {}) {
    auto result = conn->execute(sql, params);
    ASSERT_TRUE(result.has_value()) << sql << ": " << result.error().message();
  }
  // The query's one value as text ("NULL" for NULL) or its error message, and the JSONB
  // checks it ran.
  std::string single(std::string_view sql, std::vector<Value> params, std::uint64_t& checks) {
    const std::uint64_t before = jsonb_checks_on_this_thread();
    auto result = conn->execute(sql, params);
    checks = jsonb_checks_on_this_thread() - before;
    if (!result) return result.error().message();
    QueryResult rows = as_query_result(std::move(*result));
    if (rows.rows.size() != 1 || rows.rows[0].size() != 1) return "<not one value>";
    const Value& v = rows.rows[0][0];
    return v.is_null() ? "NULL" : display_value(v);
  }

  std::shared_ptr<Database> db;
  std::unique_ptr<Connection> conn;
};

struct EntryCase {
  const char* name;
  const char* query;
  std::vector<Value> params;
  std::string want;      // the value as text, or the error message
  std::uint64_t checks;  // JSONB checks the query runs
};

class JsonbEntryPoints : public JsonbEntryTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(JsonbEntryPoints, WalkChecksOnlyUnmarkedBytes) {
  const EntryCase& c = GetParam();
  std::uint64_t checks = 0;
  EXPECT_EQ(single(c.query, c.params, checks), c.want);
  EXPECT_EQ(checks, c.checks);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, JsonbEntryPoints,
    ::testing::Values(
        EntryCase{
            "BoundBytes", "SELECT jsonb_path_exists($1, '$.a.b')", {bound_canonical()}, "TRUE", 1},
        EntryCase{"BoundBytesWalkedTwice",
                  "SELECT jsonb_path_exists($1, '$.a.b') AND jsonb_path_exists($1, '$.pad')",
                  {bound_canonical()},
                  "TRUE",
                  1},
        EntryCase{"BoundUnorderedBytes",
                  "SELECT jsonb_path_exists($1, '$.a') AND jsonb_path_exists($1, '$.b')",
                  {bound_unordered()},
                  "TRUE",
                  2},
        EntryCase{
            "Cast",
            R"(SELECT jsonb_path_exists(CAST('{"a":1,"pad":"xxxxxxxxxxxxxxxxxxxx"}' AS JSONB), '$.a'))",
            {},
            "TRUE",
            0},
        EntryCase{"InlineCast",
                  R"(SELECT jsonb_path_exists(CAST('{"a":1}' AS JSONB), '$.a'))",
                  {},
                  "TRUE",
                  1},
        EntryCase{"BuiltObject",
                  "SELECT jsonb_path_exists(jsonb_build_object('a', 1, 'pad', "
                  "'xxxxxxxxxxxxxxxxxxxx'), '$.a')",
                  {},
                  "TRUE",
                  0},
        EntryCase{"StoredCell",
                  "SELECT jsonb_path_exists(doc, '$.items[*] ? (@.price > 10)') FROM t",
                  {},
                  "TRUE",
                  0},
        EntryCase{"ArrowOfStoredCell",
                  "SELECT jsonb_path_exists(doc -> 'items', '$[1]') FROM t",
                  {},
                  "TRUE",
                  0},
        EntryCase{"ArrowOfBoundBytes",
                  "SELECT jsonb_path_exists($1 -> 'a', '$.b')",
                  {bound_canonical()},
                  "TRUE",
                  1},
        EntryCase{"ExtractPathOfStoredCell",
                  "SELECT jsonb_path_exists(jsonb_extract_path(doc, 'items', '0'), '$.price') "
                  "FROM t",
                  {},
                  "TRUE",
                  0},
        EntryCase{"ExtractPathOfBoundBytes",
                  "SELECT jsonb_path_exists(jsonb_extract_path($1, 'a'), '$.b')",
                  {bound_canonical()},
                  "TRUE",
                  1},
        EntryCase{"PathResult",
                  "SELECT jsonb_path_exists(jsonb_path_query_first(doc, '$.items[0]'), '$.price') "
                  "FROM t",
                  {},
                  "TRUE",
                  0},
        EntryCase{"PathResultOfBoundBytes",
                  "SELECT jsonb_path_exists(jsonb_path_query_first($1, '$.a'), '$.b')",
                  {bound_canonical()},
                  "TRUE",
                  1}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

struct MalformedCase {
  const char* name;
  std::string hex;
  std::string error;  // the decoder's message
};

const std::vector<MalformedCase>& malformed_cases() {
  static const std::vector<MalformedCase> cases = {
      {"Empty", "", "invalid value: empty JSONB"},
      {"TrailingBytes", "10 10", "invalid value: trailing bytes in JSONB"},
      {"BadTypeTag", "80", "invalid value: invalid JSONB type tag"},
      {"TruncatedHeader", "6C", "invalid value: truncated JSONB header"},
      {"PayloadTruncated", "52 61", "invalid value: JSONB payload truncated"},
      {"KeyNotString", "72 10 10", "invalid value: JSONB object key not string"},
      {"StringNotUtf8", "62 51 FF", "invalid value: JSONB string not UTF-8"},
      {"DeepTruncation", "79 51 61 76 51 62 30 01 00 00", "invalid value: JSONB payload truncated"},
      {"LongStringNotUtf8",
       "7C 1B 51 61 20 51 62 5C 14 FF 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78",
       "invalid value: JSONB string not UTF-8"},
  };
  return cases;
}

class JsonbMalformedEntry : public JsonbEntryTest,
                            public ::testing::WithParamInterface<MalformedCase> {};

// Bound malformed bytes are refused with the decoder's message by the path walk and by
// every store, which leaves the table as it was.
TEST_P(JsonbMalformedEntry, RefusedWithTheDecodersMessage) {
  const MalformedCase& c = GetParam();
  const Value bad = Value::jsonb(from_hex(c.hex));
  auto decoded = decode_jsonb(bad.bytes());
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message(), c.error);

  std::uint64_t checks = 0;
  EXPECT_EQ(single("SELECT jsonb_path_exists($1, '$')", {bad}, checks), c.error);
  EXPECT_EQ(checks, 1u);
  EXPECT_EQ(single("INSERT INTO t VALUES (2, $1)", {bad}, checks), c.error);
  EXPECT_EQ(single("UPDATE t SET doc = $1 WHERE id = 1", {bad}, checks), c.error);
  EXPECT_EQ(single("INSERT INTO t VALUES (1, NULL) ON CONFLICT (id) DO UPDATE SET doc = $1", {bad},
                   checks),
            c.error);
  EXPECT_EQ(single("SELECT COUNT(*) FROM t", {}, checks), "1");
  EXPECT_EQ(single("SELECT jsonb_path_exists(doc, '$.items[1]') FROM t", {}, checks), "TRUE");
  EXPECT_EQ(checks, 0u);
}

INSTANTIATE_TEST_SUITE_P(Bytes, JsonbMalformedEntry, ::testing::ValuesIn(malformed_cases()),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) {
                           return std::string(info.param.name);
                         });

// A store checks bound bytes once; what it keeps reads back marked, keys written in
// order so that a walk in place finds the member a decoded tree holds.
TEST_F(JsonbEntryTest, StoresSettleBoundBytes) {
  struct Store {
    bool needs_row;  // row 2 must exist first
    const char* store;
  };
  const std::vector<Store> stores = {
      {false, "INSERT INTO t VALUES (2, $1)"},
      {true, "UPDATE t SET doc = $1 WHERE id = 2"},
      {true, "INSERT INTO t VALUES (2, NULL) ON CONFLICT (id) DO UPDATE SET doc = $1"},
  };
  auto member = parse_jsonb_text(fmt::format(R"({{"b":1,"pad":"{}"}})", kPad));
  ASSERT_TRUE(member.has_value());
  struct Bound {
    Value (*make)();  // a fresh payload each time: a checked one stays marked
    std::string member_a;
  };
  const std::vector<Bound> bounds = {{bound_canonical, display_value(*member)},
                                     {bound_unordered, "false"}};
  std::uint64_t checks = 0;
  for (const Store& s : stores) {
    for (const Bound& b : bounds) {
      SCOPED_TRACE(std::string(s.store) + " of " + b.member_a);
      run("DELETE FROM t WHERE id = 2");
      if (s.needs_row) run("INSERT INTO t VALUES (2, NULL)");
      const Value bound = b.make();
      single(s.store, {bound}, checks);
      EXPECT_EQ(checks, 1u);
      EXPECT_EQ(single("SELECT jsonb_path_query_first(doc, '$.a') FROM t WHERE id = 2", {}, checks),
                b.member_a);
      EXPECT_EQ(checks, 0u);
    }
  }
}

// Row cells read back marked, as stored rows are settled on their way in; key bytes
// are not, so a walk over a key value checks it.
TEST(StoredJsonbBytes, RowCellsReadBackMarkedAndKeysDoNot) {
  const Value unmarked = bound_canonical();
  ByteBuffer row;
  ASSERT_TRUE(encode_row(std::vector<Value>{unmarked}, row).has_value());
  auto header = read_row_header(row);
  ASSERT_TRUE(header.has_value());
  auto cell = read_cell_bounds(row, header->first_cell, header->fixed_width);
  ASSERT_TRUE(cell.has_value());
  auto from_row = decode_any_cell_value(
      cell->tag, std::span(row).subspan(cell->payload_start, cell->payload_size));
  ASSERT_TRUE(from_row.has_value());
  EXPECT_TRUE(jsonb_well_formed(*from_row));
  EXPECT_TRUE(identical(*from_row, unmarked));

  std::vector<std::uint8_t> key;
  encode_key_value(well_formed_jsonb(unmarked.bytes()), key);
  auto from_key = decode_key_value(key);
  ASSERT_TRUE(from_key.has_value());
  EXPECT_FALSE(jsonb_well_formed(from_key->value));
  EXPECT_TRUE(identical(from_key->value, unmarked));
}

}  // namespace
}  // namespace keldorn::sql
