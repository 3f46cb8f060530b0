/*
 * Pins the decoding of stored columns, from single values up to whole atom rows, together with the
 * read budget those rows are charged against. The first tests feed single values to the strict
 * decoders and compare exact error texts, then check the order in which a row's numbers are
 * decoded. The later ones decode fetch rows inside a ReadLimitScope and watch the remaining
 * budget, which shows whether a row was filtered, charged or refused, and in what order.
 */
#include "keldorn-mem/records/stored_values.h"

#include <gtest/gtest.h>

#include "keldorn-mem/plaintext/fetch_row.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/sealed/opened_atom_rows.h"

namespace keldorn::mem {
namespace {

using sql::Value;

// A success turns into "<ok>", so a decoder that wrongly accepts a value shows up as a text
// mismatch; calling error() on a result that holds a value would be undefined behaviour.
std::string error_of(const auto& result) {
  return result.has_value() ? std::string("<ok>") : result.error().message();
}

TEST(StoredValuesTest, StrictDecodersRefuseOtherKinds) {
  struct Case {
    std::string_view name;
    std::string got;
    std::string_view expected;
  };
  // Nothing is converted on the way: Text('5') is no integer and Boolean(true) is no flag,
  // although both look close. The slot 4294967296 is 2^32, the first value past 32 unsigned bits,
  // and the real 3.5e38 lies just above the largest f32, about 3.4028e38.
  const Case cases[] = {
      {"integer", error_of(expect_integer(Value::text("5"))), "expected integer, got Text('5')"},
      {"text", error_of(expect_text(Value::integer(5))), "expected text, got Integer(5)"},
      {"blob", error_of(expect_blob(Value::null())), "expected blob, got Null"},
      {"stored text", error_of(stored_text(Value::integer(1))),
       "stored text has unexpected type: Integer(1)"},
      {"payload kind", error_of(stored_payload_json(Value::integer(1))),
       "stored payload has unexpected type: Integer(1)"},
      {"f32 kind", error_of(stored_f32(Value::text("1"))),
       "stored number has unexpected type: Text('1')"},
      {"f32 range", error_of(stored_f32(Value::real(3.5e38))),
       "stored number is outside the finite f32 range: "
       "350000000000000000000000000000000000000"},
      {"timestamp", error_of(stored_timestamp(Value::text("x"))),
       "stored timestamp has unexpected type: Text('x')"},
      {"optional timestamp", error_of(stored_optional_timestamp(Value::real(1.0))),
       "expected nullable stored timestamp, got Real(1)"},
      {"flag 2", error_of(stored_flag(Value::integer(2))),
       "stored boolean must be INTEGER 0 or 1, got Integer(2)"},
      {"flag boolean", error_of(stored_flag(Value::boolean(true))),
       "stored boolean must be INTEGER 0 or 1, got Boolean(true)"},
      {"slot negative", error_of(atom_key_from_columns(7, Value::integer(-1), Value::integer(0))),
       "atom 7 key_slot is out of range"},
      {"slot over",
       error_of(atom_key_from_columns(7, Value::integer(4294967296), Value::integer(0))),
       "atom 7 key_slot is out of range"},
      {"slot null", error_of(atom_key_from_columns(7, Value::null(), Value::integer(0))),
       "expected integer, got Null"},
      {"atom id", error_of(atom_key_from_columns(-2, Value::integer(1), Value::integer(0))),
       "atom id -2 is out of range"},
      {"gen negative", error_of(atom_key_from_columns(7, Value::integer(1), Value::integer(-1))),
       "atom 7 key generation is out of range"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(StoredValuesTest, NullsAndAcceptedKinds) {
  EXPECT_EQ(*stored_text(Value::null()), "");
  EXPECT_TRUE(stored_payload_json(Value::null())->is_null());
  EXPECT_EQ(*stored_f32(Value::null()), 0.0f);
  // Just under the f32 maximum, so it is rounded to the nearest f32 and not refused.
  EXPECT_EQ(*stored_f32(Value::real(3.4e38)), 3.4e38f);
  EXPECT_EQ(*stored_f32(Value::integer(3)), 3.0f);
  // Null reads as time 0 here but as absent in the optional reader below, so a column where no
  // time differs from time zero needs the optional one.
  EXPECT_EQ(*stored_timestamp(Value::null()), 0);
  EXPECT_EQ(*stored_timestamp(Value::timestamp(123)), *stored_timestamp(Value::integer(123)));
  EXPECT_FALSE(stored_optional_timestamp(Value::null())->has_value());
  // The largest slot that fits, 2^32 - 1, with generation 0, which is in range although -1 is not.
  auto ref = atom_key_from_columns(7, Value::integer(4294967295), Value::integer(0));
  ASSERT_TRUE(ref.has_value());
  EXPECT_EQ(ref->key_slot, 4294967295u);
  auto payload = stored_payload_json(Value::text(R"({"n":1.50})"));
  ASSERT_TRUE(payload.has_value());
  // The trailing zero survives because the number is kept as text; going through a double would
  // give 1.5.
  EXPECT_EQ(payload->find("n")->number_text(), "1.50");
}

TEST(StoredValuesTest, PayloadReaderLimits) {
  auto cut = stored_payload_json(Value::text("[1,2"));
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().message().starts_with("stored payload is invalid JSON: "));
  // The nesting limit from both sides: 128 open arrays are read, 129 are refused.
  std::string deep_128 = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(stored_payload_json(Value::text(deep_128)).has_value());
  std::string deep_129 = std::string(129, '[') + std::string(129, ']');
  auto too_deep = stored_payload_json(Value::text(deep_129));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_TRUE(too_deep.error().message().starts_with("stored payload is invalid JSON: "));
}

// Every reader of whole atoms decodes the five numbers through one function, so a row
// with more than one bad number is refused for the same column on every read path.
TEST(StoredValuesTest, AtomNumbersDecodeInOneOrder) {
  // Column 0 is not one of the numbers, so decoding starts at column 1; the last column read is 5,
  // the null expiry.
  const Value good[] = {Value::text("kind"), Value::integer(2), Value::real(0.25),
                        Value::integer(0),   Value::integer(7), Value::null()};
  auto numbers = stored_atom_numbers(good, 1);
  ASSERT_TRUE(numbers.has_value()) << numbers.error().message();
  EXPECT_FLOAT_EQ(numbers->importance, 2.0f);
  EXPECT_FLOAT_EQ(numbers->confidence, 0.25f);
  EXPECT_FALSE(numbers->immutable);
  EXPECT_EQ(numbers->created_at, 7);
  EXPECT_FALSE(numbers->expires_at.has_value());

  // Two bad columns: the flag 3 at index 2 and the time 't' at index 3. The time is the one
  // reported, although the flag stands to its left, because created_at is decoded before
  // immutable.
  const Value bad_flag_and_time[] = {Value::real(1), Value::real(1), Value::integer(3),
                                     Value::text("t"), Value::null()};
  EXPECT_EQ(error_of(stored_atom_numbers(bad_flag_and_time, 0)),
            "stored timestamp has unexpected type: Text('t')");
  // From column 1 only four of the needed five columns remain. The shape is checked before any
  // value: otherwise Text('t'), now in the flag's place, would be reported.
  EXPECT_EQ(error_of(stored_atom_numbers(bad_flag_and_time, 1)), "unexpected atom row shape");
}

std::vector<Value> fetch_row(Value id, Value kind, Value payload, Value text, Value score,
                             Value immutable) {
  // The nine columns in the order the decoder expects; confidence, created_at and the null expiry
  // are fixed, as no test here varies them.
  return {
      id,           kind, payload, text, score, Value::real(0.5), immutable, Value::timestamp(10),
      Value::null()};
}

TEST(FetchRowTest, DecodesChargesAndRefuses) {
  auto hit =
      decode_fetch_row(fetch_row(Value::integer(4), Value::text("fact"), Value::text(R"({"a":1})"),
                                 Value::null(), Value::null(), Value::integer(1)));
  ASSERT_TRUE(hit.has_value()) << hit.error().message();
  EXPECT_EQ(hit->content().id, 4);
  EXPECT_EQ(hit->content().text, "");
  EXPECT_TRUE(hit->content().immutable);
  EXPECT_EQ(hit->content().created_at, 10);
  EXPECT_FALSE(hit->content().expires_at.has_value());
  EXPECT_FALSE(hit->content().relevance.has_value());

  // One column short of nine. The shape error comes first, though a null id would fail as well.
  auto short_row = decode_fetch_row(std::vector<Value>(8, Value::null()));
  EXPECT_EQ(error_of(short_row), "unexpected fetch row shape");
  // Columns after the ninth are tolerated, so a select list may append its own.
  auto ten = fetch_row(Value::integer(4), Value::text("fact"), Value::null(), Value::null(),
                       Value::null(), Value::integer(0));
  ten.push_back(Value::text("extra"));
  EXPECT_TRUE(decode_fetch_row(ten).has_value());

  // Content is charged before the numeric columns are read: too large wins over a bad id.
  ReadLimitScope scope(100);  // per item 50
  auto large = decode_fetch_row(fetch_row(Value::text("not an id"), Value::text("fact"),
                                          Value::null(), Value::text(std::string(60, 'x')),
                                          Value::null(), Value::integer(0)));
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error().kind(), MemoryErrorKind::ReadLimitExceeded);
  auto bad_id =
      decode_fetch_row(fetch_row(Value::text("not an id"), Value::text("fact"), Value::null(),
                                 Value::text("x"), Value::null(), Value::integer(0)));
  EXPECT_EQ(error_of(bad_id), "expected integer, got Text('not an id')");
  // The 60-byte row was refused without taking anything. The second row took 25, which leaves
  // 1575, and its bad id, found after the charge, gives none of that back.
  EXPECT_EQ(scope.engine_budget()->remaining(), 1600u - (4 + 1 + 20));
}

// A payload filter is tested before the text is read and the row charged: a refused
// row costs the budget nothing, even one whose text would not fit.
TEST(FetchRowTest, AFilteredRowIsNoneAndUncharged) {
  ReadLimitScope scope(1000);  // per item 500
  auto pick = read_engine_json(R"({"pick":true})");
  ASSERT_TRUE(pick.has_value());
  // The result has two layers: an error on the outside, and inside it an optional that is empty
  // for a row the filter rejects. The 600-byte text is over the 500 allowed per item, so charging
  // before filtering would end in an error here.
  auto refused = decode_fetch_row(
      fetch_row(Value::integer(1), Value::text("fact"), Value::text(R"({"pick":false})"),
                Value::text(std::string(600, 'x')), Value::null(), Value::integer(0)),
      *pick);
  ASSERT_TRUE(refused.has_value()) << refused.error().message();
  EXPECT_FALSE(refused->has_value());
  EXPECT_EQ(scope.engine_budget()->remaining(), 16000u);
  // The filter names only "pick", so the extra member "n" does not stop the match.
  auto kept = decode_fetch_row(
      fetch_row(Value::integer(2), Value::text("fact"), Value::text(R"({"pick":true,"n":1})"),
                Value::text("t"), Value::null(), Value::integer(0)),
      *pick);
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  ASSERT_TRUE(kept->has_value());
  EXPECT_EQ((*kept)->content().id, 2);
  EXPECT_EQ((*kept)->content().text, "t");
  EXPECT_LT(scope.engine_budget()->remaining(), 16000u);
}

TEST(FetchRowTest, AFailedChargeOfAnOpenedAtomWipesIt) {
  ReadLimitScope scope(100);  // per item 50
  std::string text(40, 's');
  auto payload = sql::JsonTree::object({{"k", sql::JsonTree::string("secret")}});
  // The text's 40 bytes alone would fit the 50 per item, so the charge counts more than the text.
  // Both arguments are changed in place: on failure the caller is left with an empty text and a
  // null payload.
  auto refused = charge_opened_atom(4, text, payload);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), MemoryErrorKind::ReadLimitExceeded);
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(payload.is_null());
  // A refused charge takes nothing, not even a part, from the budget.
  EXPECT_EQ(scope.engine_budget()->remaining(), 1600u);
  std::string small = "ok";
  auto null = sql::JsonTree::null();
  EXPECT_TRUE(charge_opened_atom(4, small, null).has_value());
  EXPECT_EQ(small, "ok");
  // The accepted atom costs 26, which leaves 1574, and its text stays readable: wiping belongs to
  // the failure path.
  EXPECT_EQ(scope.engine_budget()->remaining(), 1600u - 26);
}

}  // namespace
}  // namespace keldorn::mem
