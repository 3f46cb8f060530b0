// The properties of a new atom inside a batch entry: reading (typed value descriptions,
// the key before the atom, unknown names last) and the checks after it.

#include "keldorn-mcp/server/memory/atom_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "keldorn-mcp/tests/json_test_support.h"

namespace keldorn::mcp {
namespace {

using testing::frame_json;

// The first failure of reading, then of the key check, then of the atom check.
std::string first_failure(const std::string& entry) {
  auto read = read_keyed_atom_args(frame_json(entry));
  if (!read) return read.error();
  // Each stage runs only if the one before it succeeded, so an entry with several faults reports
  // the earliest stage's. The BlankKey entry has a blank key and an empty text, and the key is
  // what it hears about.
  if (auto key = validate_idempotency_key(read->idempotency_key); !key) return key.error().message;
  if (auto atom = validate_atom_input(read->atom); !atom) return atom.error().message;
  return "(accepted)";
}

struct EntryCase {
  const char* name;
  std::string entry;
  std::string outcome;
  // Prints the case's name when a test fails, in place of the struct's bytes.
  friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
};

class AtomInputTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(AtomInputTest, ReadsAndChecksInOrder) {
  EXPECT_EQ(first_failure(GetParam().entry), GetParam().outcome);
}

// Adjacent string literals join, so R"({)" K R"("text":"x"})" is the entry
// {"idempotency_key":"k","text":"x"}. The macro ends in a comma, so another member has to follow
// it.
#define K R"("idempotency_key":"k",)"

// Most entries carry a valid key and the text "x", so the member under test is the only fault.
// Where two faults meet, the order is the point: ConfidenceText also has the unknown name zzz, but
// the wrong type is reported, and of alpha and beta only alpha is named. Numbers are judged after
// conversion: 1.0000001 rounds to the next float above 1 and is refused, and 1e39 becomes
// infinite. A time of expiry may be 0 but not negative, while created_at may go down to -(2^53 -
// 1). The no-break space and em space count as blank.
INSTANTIATE_TEST_SUITE_P(
    Entries, AtomInputTest,
    ::testing::Values(
        EntryCase{"Minimal", R"({)" K R"("text":"x"})", "(accepted)"},
        EntryCase{"NotAnObject", "[1]", "invalid type: sequence, expected struct KeyedAtomArgs"},
        EntryCase{"EmptyEntryMissesTheKeyFirst", "{}", "missing field `idempotency_key`"},
        EntryCase{"MissingText", R"({)" K R"("kind":"fact"})", "missing field `text`"},
        EntryCase{"KeyNotText", R"({"idempotency_key":5,"text":"x"})",
                  "invalid type: integer `5`, expected a string"},
        EntryCase{"KeyNull", R"({"idempotency_key":null,"text":"x"})",
                  "invalid type: null, expected a string"},
        EntryCase{"NullKind", R"({)" K R"("kind":null,"text":"x"})",
                  "invalid type: null, expected a string"},
        EntryCase{"EmptyKind", R"({)" K R"("kind":"","text":"x"})", "kind must not be empty"},
        EntryCase{"BlankKind", R"({)" K R"("kind":"  ","text":"x"})", "kind must not be empty"},
        EntryCase{"PaddedKind", R"({)" K R"("kind":" a ","text":"x"})", "(accepted)"},
        EntryCase{"BlankUnicodeText", R"({)" K "\"text\":\"\u00a0\u2003\"}",
                  "text must not be empty"},
        EntryCase{"EmptyText", R"({)" K R"("text":""})", "text must not be empty"},
        EntryCase{"AnyPayload", R"({)" K R"("payload":[1],"text":"x"})", "(accepted)"},
        EntryCase{"ConfidenceBounds", R"({)" K R"("confidence":0,"text":"x"})", "(accepted)"},
        EntryCase{"ConfidenceOne", R"({)" K R"("confidence":1,"text":"x"})", "(accepted)"},
        EntryCase{"ConfidenceAbove", R"({)" K R"("confidence":1.0000001,"text":"x"})",
                  "confidence must be finite and between 0 and 1"},
        EntryCase{"ConfidenceBelow", R"({)" K R"("confidence":-0.0001,"text":"x"})",
                  "confidence must be finite and between 0 and 1"},
        EntryCase{"ConfidenceText", R"({)" K R"("confidence":"high","text":"x","zzz":1})",
                  R"(invalid type: string "high", expected f32)"},
        EntryCase{"ImportanceBeyondF32", R"({)" K R"("importance":1e39,"text":"x"})",
                  "importance must be finite"},
        EntryCase{"ImportanceBoolean", R"({)" K R"("importance":true,"text":"x"})",
                  "invalid type: boolean `true`, expected f32"},
        EntryCase{"ExpiresZero", R"({)" K R"("expires_at":0,"text":"x"})", "(accepted)"},
        EntryCase{"ExpiresNegative", R"({)" K R"("expires_at":-1,"text":"x"})",
                  "expires_at must be non-negative"},
        EntryCase{"ExpiresFraction", R"({)" K R"("expires_at":1.5,"text":"x"})",
                  "expected an integer or null"},
        EntryCase{"ExpiresText", R"({)" K R"("expires_at":"123","text":"x"})",
                  R"(invalid type: string "123", expected a JSON number)"},
        EntryCase{"CreatedAtLowest", R"({)" K R"("created_at":-9007199254740991,"text":"x"})",
                  "(accepted)"},
        EntryCase{"CreatedAtBeyond", R"({)" K R"("created_at":-9007199254740992,"text":"x"})",
                  "expected an integer or null"},
        EntryCase{"ImmutableNull", R"({)" K R"("immutable":null,"text":"x"})",
                  "invalid type: null, expected a boolean"},
        EntryCase{"ImmutableNumber", R"({)" K R"("immutable":1,"text":"x"})",
                  "invalid type: integer `1`, expected a boolean"},
        EntryCase{"UnknownAfterEverythingElse", R"({)" K R"("alpha":1,"beta":2,"text":"x"})",
                  "unknown field `alpha`"},
        EntryCase{"SourcesAreUnknownInABatch", R"({)" K R"("sources":[1],"text":"x"})",
                  "unknown field `sources`"},
        EntryCase{"BlankKey", R"({"idempotency_key":" ","text":""})",
                  "idempotency_key must not be empty"}),
    [](const auto& info) { return std::string(info.param.name); });
// Gone before the next file of the batch, whose headers use the name.
#undef K

TEST(AtomInputDefaultsTest, TextAloneTakesTheDefaults) {
  auto read = read_keyed_atom_args(frame_json(R"({"idempotency_key":" k ","text":"x"})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  // The reader does not trim the key, so " k " and "k" remain different keys.
  EXPECT_EQ(read->idempotency_key, " k ");
  EXPECT_EQ(read->atom.kind, "fact");
  // One expression covers five members, so a failure does not say which of them was set.
  EXPECT_FALSE(read->atom.payload || read->atom.importance || read->atom.confidence ||
               read->atom.expires_at || read->atom.created_at);
  EXPECT_FALSE(read->atom.immutable);
}

// Integers follow the same value rule as floats, so 1.0e3 is a valid created_at of 1000. A null
// payload reads as no payload, unlike a null kind or immutable, which the cases above expect to be
// refused as the wrong type.
TEST(AtomInputDefaultsTest, NumbersReadInAnyNotation) {
  auto read = read_keyed_atom_args(frame_json(
      R"({"idempotency_key":"k","text":"x","importance":1e2,"confidence":0.50,"created_at":1.0e3,"payload":null})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->atom.importance, 100.0f);
  EXPECT_EQ(read->atom.confidence, 0.5f);
  EXPECT_EQ(read->atom.created_at, 1000);
  EXPECT_FALSE(read->atom.payload);
}

TEST(IdempotencyKeyTest, CountsCharactersNotBytes) {
  std::string four_byte_characters;
  // These four bytes are a single character in UTF-8, so the key has 256 characters in 1024 bytes.
  // A limit counted in bytes would refuse it.
  for (int i = 0; i < 256; ++i) four_byte_characters += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(validate_idempotency_key(four_byte_characters).has_value());
  // One character over the limit; the same text at 256 must pass, which fixes the bound as
  // inclusive.
  EXPECT_EQ(validate_idempotency_key(std::string(257, 'a')).error().message,
            "idempotency_key must be at most 256 characters");
  EXPECT_TRUE(validate_idempotency_key(std::string(256, 'a')).has_value());
  EXPECT_EQ(validate_idempotency_key("").error().message, "idempotency_key must not be empty");
}

}  // namespace
}  // namespace keldorn::mcp
