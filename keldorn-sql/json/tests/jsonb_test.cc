/*
 * Pins the binary JSON format byte by byte, in both directions: the encoder's output, what the
 * decoder accepts or refuses, and the in-place check that must agree with the decoder. A value
 * starts with a header byte, the type in its high half and a length code in its low half, and
 * containers hold their children back to back in the payload. Further tests cover number spelling,
 * very deep trees, cancellation, and a buffer left untouched by a failed encoding. Bytes are
 * written as hex and compared as hex.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/json/json_tree_builder.h"
#include "keldorn-sql/json/json_writer.h"
#include "keldorn-sql/json/jsonb_check.h"
#include "keldorn-sql/json/jsonb_decoder.h"
#include "keldorn-sql/json/jsonb_encoder.h"
#include "keldorn-sql/json/tests/jsonb_test_support.h"

namespace keldorn::sql {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace jsonb_test {

using testing::from_hex;
using testing::to_hex;

// A failed parse is recorded and an empty tree returned, so the calling test runs on without
// touching a missing value.
JsonTree parse(std::string_view text) {
  auto tree = read_json_tree(text);
  EXPECT_TRUE(tree.has_value()) << tree.error().text();
  return tree ? std::move(*tree) : JsonTree();
}

std::string encoded_hex(const JsonTree& tree) {
  std::vector<std::uint8_t> out;
  auto r = encode_jsonb(tree, out);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return to_hex(out);
}

struct EncodeCase {
  const char* name;
  std::string json;
  std::string hex;
};

class JsonbWorkedBytes : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(JsonbWorkedBytes, EncodeAndDecodeBack) {
  JsonTree tree = parse(GetParam().json);
  // The expected hex goes through from_hex and to_hex so that both sides share one spelling.
  EXPECT_EQ(encoded_hex(tree), to_hex(from_hex(GetParam().hex)));
  auto back = decode_jsonb(from_hex(GetParam().hex));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  // Equality compares number texts, so each number here has to be in the spelling that the decoder
  // gives back.
  EXPECT_EQ(*back, tree);
}

// In {"b":true,"a":[null,false]} the members are written in key order: 51 61 is the key "a", 62 00
// 20 its array with 2 payload bytes, 51 62 the key "b" and 10 true. Those 8 bytes make the object
// header 78. Numbers carry 0 as their length code, though eight bytes follow, lowest first.
INSTANTIATE_TEST_SUITE_P(
    Documents, JsonbWorkedBytes,
    ::testing::Values(EncodeCase{"Null", "null", "00"}, EncodeCase{"True", "true", "10"},
                      EncodeCase{"False", "false", "20"},
                      EncodeCase{"MinusOne", "-1", "30 FF FF FF FF FF FF FF FF"},
                      EncodeCase{"OneAndAHalf", "1.5", "40 00 00 00 00 00 00 F8 3F"},
                      EncodeCase{"EmptyString", "\"\"", "50"}, EncodeCase{"EmptyArray", "[]", "60"},
                      EncodeCase{"EmptyObject", "{}", "70"},
                      EncodeCase{"OneMember", "{\"a\":1}", "7B 51 61 30 01 00 00 00 00 00 00 00"},
                      EncodeCase{"MixedArray", "[1,\"x\"]", "6B 30 01 00 00 00 00 00 00 00 51 78"},
                      EncodeCase{"MembersInKeyOrder", "{\"b\":true,\"a\":[null,false]}",
                                 "78 51 61 62 00 20 51 62 10"}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

struct StringHeaderCase {
  const char* name;
  std::size_t length;
  std::string header;
};

class JsonbStringHeaders : public ::testing::TestWithParam<StringHeaderCase> {};

TEST_P(JsonbStringHeaders, TakeTheShortestLengthCode) {
  std::string s(GetParam().length, 'x');
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(encode_jsonb(JsonTree::string(s), out).has_value());
  auto header = from_hex(GetParam().header);
  // The header and the string bytes are all there is: no terminator and no padding.
  ASSERT_EQ(out.size(), header.size() + s.size());
  EXPECT_EQ(to_hex({out.begin(), out.begin() + static_cast<std::ptrdiff_t>(header.size())}),
            to_hex(header));
  auto back = decode_jsonb(out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->as_string(), s);
}

// Lengths up to 11 fit in the header byte. C, D and E there mean that one, two or four length
// bytes follow, lowest first: 300 is 0x012C, written 5D 2C 01, and 70000 is 0x11170, written 5E 70
// 11 01 00. The lengths 11 and 12, and 255 and 256, sit on either side of a switch.
INSTANTIATE_TEST_SUITE_P(
    Lengths, JsonbStringHeaders,
    ::testing::Values(StringHeaderCase{"Eleven", 11, "5B"}, StringHeaderCase{"Twelve", 12, "5C 0C"},
                      StringHeaderCase{"Max1Byte", 255, "5C FF"},
                      StringHeaderCase{"Min2Byte", 256, "5D 00 01"},
                      StringHeaderCase{"Three Hundred", 300, "5D 2C 01"},
                      StringHeaderCase{"SeventyThousand", 70000, "5E 70 11 01 00"}),
    [](const ::testing::TestParamInfo<StringHeaderCase>& info) {
      std::string n = info.param.name;
      // GoogleTest accepts only letters, digits and underscores in these names, so the space has
      // to go.
      std::erase(n, ' ');
      return n;
    });

struct DecodeCase {
  const char* name;
  std::string hex;
  // One field serves both outcomes, as the test compares whichever text the decoder produced.
  std::string result;  // compact JSON, or the error text
};

class JsonbDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(JsonbDecoding, GivesTreeOrError) {
  auto tree = decode_jsonb(from_hex(GetParam().hex));
  EXPECT_EQ(tree ? json_text(*tree) : tree.error().text(), GetParam().result);
}

// The in-place check refuses exactly what the decoder refuses, with its error.
TEST_P(JsonbDecoding, CheckRefusesWhatDecodingRefuses) {
  const auto bytes = from_hex(GetParam().hex);
  CancellationPoll poll;
  // On success the check returns the key order rather than a tree, so the two calls are compared
  // only by outcome and error text.
  auto order = check_jsonb(bytes, poll);
  auto tree = decode_jsonb(bytes);
  ASSERT_EQ(order.has_value(), tree.has_value());
  if (!tree) {
    EXPECT_EQ(order.error().text(), tree.error().text());
  }
}

// A child is bounded by its container, not by the buffer: in 62 52 61 62 the array holds 2 bytes
// and its string claims 2 after its own header, so it is cut short although another byte follows.
// In 72 51 61 the payload ends after the key, and the absent value reads as empty. Numbers take
// eight bytes whatever their length code says, as the 5 in 3C 05 shows. Keys stored out of order
// or twice are accepted; the tree sorts them and keeps the later one.
INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonbDecoding,
    ::testing::Values(
        DecodeCase{"IntegerIgnoresLengthCode", "3C 05 07 00 00 00 00 00 00 00", "7"},
        DecodeCase{"TrueWithTwoByteHeader", "1C 07", "true"},
        DecodeCase{"TrailingByte", "70 00", "trailing bytes in JSONB"},
        DecodeCase{"CutHeader", "6C", "truncated JSONB header"},
        DecodeCase{"CutWideHeader", "5E 01 00", "truncated JSONB header"},
        DecodeCase{"CutPayload", "61", "JSONB payload truncated"},
        DecodeCase{"CutNumber", "30 01 02", "JSONB payload truncated"},
        DecodeCase{"Empty", "", "empty JSONB"},
        DecodeCase{"HighBitTag", "80", "invalid JSONB type tag"},
        DecodeCase{"KeyWithoutValue", "72 51 61", "empty JSONB"},
        DecodeCase{"NumberKey", "7A 30 00 00 00 00 00 00 00 00 00", "JSONB object key not string"},
        DecodeCase{"ArrayKey", "72 60 00", "JSONB object key not string"},
        DecodeCase{"NaNReal", "40 00 00 00 00 00 00 F8 7F", "non-finite JSONB number"},
        DecodeCase{"InfiniteReal", "40 00 00 00 00 00 00 F0 7F", "non-finite JSONB number"},
        DecodeCase{"StringNotUtf8", "51 FF", "JSONB string not UTF-8"},
        DecodeCase{"ElementPastPayload", "62 52 61 62", "JSONB payload truncated"},
        DecodeCase{"StoredKeysOutOfOrder", "76 51 62 10 51 61 20", "{\"a\":false,\"b\":true}"},
        DecodeCase{"StoredDuplicateLaterWins", "76 51 61 10 51 61 20", "{\"a\":false}"},
        DecodeCase{"Subnormal", "40 01 00 00 00 00 00 00 00", "5e-324"},
        DecodeCase{"ThreeLevelsCloseTogether", "62 61 60", "[[[]]]"},
        DecodeCase{"MemberAfterObjectValue",
                   "7C 19 51 61 7B 51 7A 30 01 00 00 00 00 00 00 00 51 62 30 02 00 00 00 00 00 "
                   "00 00",
                   "{\"a\":{\"z\":1},\"b\":2}"},
        DecodeCase{"InnerKeyWithoutValue", "75 51 61 72 51 62", "empty JSONB"},
        DecodeCase{"KeyWithoutValueAfterMember", "75 51 61 10 51 62", "empty JSONB"},
        DecodeCase{"LongUtf8String", "5A C3 A9 C3 A9 C3 A9 C3 A9 C3 A9", "\"ééééé\""},
        DecodeCase{"LongStringBadTail", "5A C3 A9 C3 A9 C3 A9 C3 A9 C3 28",
                   "JSONB string not UTF-8"},
        // Short strings with eight bytes readable from their start, read as one word.
        DecodeCase{"ShortStringBadLastByte", "6C 0C 52 61 FF 30 01 00 00 00 00 00 00 00",
                   "JSONB string not UTF-8"},
        DecodeCase{"EightByteStringBadLastByte",
                   "6C 12 58 61 61 61 61 61 61 61 FF 30 01 00 00 00 00 00 00 00",
                   "JSONB string not UTF-8"},
        DecodeCase{"ShortUtf8String", "6C 0C 52 C3 A9 30 01 00 00 00 00 00 00 00", "[\"é\",1]"},
        DecodeCase{"ShortKeyBadLastByte", "7C 0C 52 61 FF 30 01 00 00 00 00 00 00 00",
                   "JSONB string not UTF-8"},
        DecodeCase{"EmptyStringBeforeWideByte", "6C 0A 50 30 FF FF FF FF FF FF FF FF",
                   "[\"\",-1]"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

struct KeyOrderCase {
  const char* name;
  std::string hex;
  JsonbKeyOrder order;
};

class JsonbKeyOrderCheck : public ::testing::TestWithParam<KeyOrderCase> {};

// Bytes a reader may walk as a decoded tree orders its members, and those it may not.
TEST_P(JsonbKeyOrderCheck, TellsCanonicalKeys) {
  CancellationPoll poll;
  auto order = check_jsonb(from_hex(GetParam().hex), poll);
  ASSERT_TRUE(order.has_value()) << order.error().text();
  EXPECT_EQ(*order, GetParam().order);
}

// Canonical means that the keys of each object strictly ascend by bytes, a prefix coming first; a
// duplicate already breaks it, and one bad object at any depth marks the whole value. Each object
// is judged on its own keys. With "a" holding an object whose key is "z", followed by "b", the
// walk must compare "b" with "a"; comparing it with the inner "z" would wrongly report disorder.
INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonbKeyOrderCheck,
    ::testing::Values(
        KeyOrderCase{"Scalar", "10", JsonbKeyOrder::Canonical},
        KeyOrderCase{"AscendingKeys", "76 51 61 10 51 62 20", JsonbKeyOrder::Canonical},
        KeyOrderCase{"PrefixFirst", "77 51 61 10 52 61 61 20", JsonbKeyOrder::Canonical},
        KeyOrderCase{"DescendingKeys", "76 51 62 10 51 61 20", JsonbKeyOrder::Unordered},
        KeyOrderCase{"DuplicateKeys", "76 51 61 10 51 61 20", JsonbKeyOrder::Unordered},
        KeyOrderCase{"LongerKeyFirst", "77 52 61 61 10 51 61 20", JsonbKeyOrder::Unordered},
        KeyOrderCase{"NestedInArray", "68 00 76 51 62 10 51 61 20", JsonbKeyOrder::Unordered},
        KeyOrderCase{"SiblingObjectsEachAscending", "68 73 51 62 10 73 51 61 10",
                     JsonbKeyOrder::Canonical},
        KeyOrderCase{"OuterKeysAroundAnInnerObject",
                     "7C 19 51 61 7B 51 7A 30 01 00 00 00 00 00 00 00 51 62 30 02 00 00 00 00 00 "
                     "00 00",
                     JsonbKeyOrder::Canonical},
        KeyOrderCase{"InnerObjectOutOfOrder",
                     "7C 14 51 61 76 51 7A 10 51 79 20 51 62 30 02 00 00 00 00 00 00 00",
                     JsonbKeyOrder::Unordered}),
    [](const ::testing::TestParamInfo<KeyOrderCase>& info) {
      return std::string(info.param.name);
    });

struct NumberCase {
  const char* name;
  std::string text;
  // Either outcome goes here; the test tells them apart by whether encoding succeeded.
  std::string decoded;  // the text after a round trip, or the error
};

class JsonbNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(JsonbNumbers, RoundTripSpelling) {
  std::vector<std::uint8_t> out;
  auto r = encode_jsonb(JsonTree::number(GetParam().text), out);
  if (!r) {
    EXPECT_EQ(r.error().text(), GetParam().decoded);
    // Nothing may be left in the buffer after a refusal, not even a header byte.
    EXPECT_TRUE(out.empty());
    return;
  }
  auto back = decode_jsonb(out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->number_text(), GetParam().decoded);
}

// Text with a point or an exponent is stored as a real, so 1e2 returns as 100.0 and 0.10 as 0.1.
// An integer stays exact within the signed 64-bit range; 9223372036854775808 is one past its top
// and turns into a rounded real. Too large for a double is an error, whereas too small quietly
// becomes 0.0.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonbNumbers,
    ::testing::Values(NumberCase{"Integer", "1", "1"}, NumberCase{"PointZero", "1.0", "1.0"},
                      NumberCase{"Exponent", "1e2", "100.0"},
                      NumberCase{"NegativeZeroReal", "-0.0", "-0.0"},
                      NumberCase{"TrailingZero", "0.10", "0.1"},
                      NumberCase{"BeyondSigned", "9223372036854775808", "9.223372036854776e18"},
                      NumberCase{"LargestUnsigned", "18446744073709551615",
                                 "1.8446744073709552e19"},
                      NumberCase{"SmallestSigned", "-9223372036854775808", "-9223372036854775808"},
                      NumberCase{"Overflow", "1e400", "unsupported number: 1e400"},
                      NumberCase{"Underflow", "1e-400", "0.0"},
                      NumberCase{"NotANumber", "abc", "unsupported number: abc"}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

TEST(Jsonb, IntegerAndRealSpellingsEncodeDifferently) {
  EXPECT_EQ(encoded_hex(parse("1")), "30 01 00 00 00 00 00 00 00");
  EXPECT_EQ(encoded_hex(parse("1.0")), "40 00 00 00 00 00 00 F0 3F");
  // An integer has no negative zero, so the sign of -0 is lost, while -0.0 is stored as a real and
  // keeps it.
  EXPECT_EQ(encoded_hex(parse("-0")), "30 00 00 00 00 00 00 00 00");
}

TEST(Jsonb, AFailedEncodingLeavesTheBufferAsItWas) {
  // The byte already present shows that a failure takes back only what the call itself added.
  std::vector<std::uint8_t> out = {0xAA};
  // The bad number comes last, inside two further containers, so the values before it encode
  // without error and the failure has to come out through every level.
  auto r = encode_jsonb(parse("[1,{\"a\":[2,1e999]}]"), out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "unsupported number: 1e999");
  EXPECT_EQ(out, std::vector<std::uint8_t>{0xAA});
}

// At this depth a call per level would likely exhaust the stack, in encoding and decoding as well
// as in comparing and destroying the trees.
TEST(Jsonb, HundredThousandLevelsEncodeAndDecode) {
  constexpr int kDepth = 100'000;
  JsonTree t = JsonTree::number("1");
  for (int i = 0; i < kDepth; ++i) {
    if (i % 2 == 0) {
      JsonTree::Array a;
      // Moving the inner tree keeps the build linear; a copy per level would be quadratic.
      a.push_back(std::move(t));
      t = JsonTree::array(std::move(a));
    } else {
      JsonTree::Object o;
      o.push_back({"k", std::move(t)});
      t = JsonTree::object(std::move(o));
    }
  }
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(encode_jsonb(t, out).has_value());
  auto back = decode_jsonb(out);
  ASSERT_TRUE(back.has_value());
  // The leaf is an integer, whose spelling survives the round trip, so whole trees can be
  // compared.
  EXPECT_EQ(*back, t);
}

TEST(JsonbCancellation, ASetFlagStopsEncodingAndDecoding) {
  buffer::CancelFlag flag{1};
  CancellationPoll cancel(&flag);
  std::vector<std::uint8_t> out;
  // Steps come every 256 nodes; strings are copied behind direct reads.
  JsonTree::Array many(300, JsonTree::null());
  auto enc = encode_jsonb_interruptible(JsonTree::array(many), out, cancel);
  ASSERT_FALSE(enc.has_value());
  EXPECT_EQ(enc.error().message(), "storage error: the operation was cancelled");
  EXPECT_TRUE(out.empty());
  // A fresh poll carries no steps over from the array, so the single string has to stop through
  // its own flag read.
  CancellationPoll again(&flag);
  auto str = encode_jsonb_interruptible(JsonTree::string("abc"), out, again);
  ASSERT_FALSE(str.has_value());

  std::vector<std::uint8_t> bytes;
  // The plain encoder takes no poll, so the set flag cannot stop it and the decoder gets a
  // complete input.
  ASSERT_TRUE(encode_jsonb(JsonTree::array(many), bytes).has_value());
  CancellationPoll decode_cancel(&flag);
  auto dec = decode_jsonb(bytes, decode_cancel);
  ASSERT_FALSE(dec.has_value());
  EXPECT_EQ(dec.error().message(), "storage error: the operation was cancelled");
}

}  // namespace jsonb_test
}  // namespace
}  // namespace keldorn::sql
