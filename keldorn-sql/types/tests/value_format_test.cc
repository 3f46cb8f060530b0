// The debug and excerpt forms of values: equal for short values; the excerpt cuts texts
// and byte payloads past 64 bytes to their first 64 bytes (whole characters) and their
// length, inside arrays too, and leaves the debug form whole.

#include "keldorn-sql/types/value_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldorn::sql {
namespace {

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

std::string hex_of_counting(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", i & 0xFF);
  return out;
}

struct ExcerptCase {
  const char* name;
  Value value;
  std::string excerpt;
};

class ValueExcerptTest : public ::testing::TestWithParam<ExcerptCase> {};

TEST_P(ValueExcerptTest, CutsOnlyWhatIsLong) {
  EXPECT_EQ(value_excerpt(GetParam().value), GetParam().excerpt);
}

// "é" is two bytes: 63 'a's and one "é" end at byte 65, so the cut at 64 backs off to 63.
const std::string kAccented = std::string(63, 'a') + "\xC3\xA9" + "tail";

INSTANTIATE_TEST_SUITE_P(
    Values, ValueExcerptTest,
    ::testing::Values(
        ExcerptCase{"Null", Value::null(), "Null"},
        ExcerptCase{"Integer", Value::integer(-5), "Integer(-5)"},
        ExcerptCase{"ShortText", Value::text("ab"), "Text('ab')"},
        ExcerptCase{"Text64", Value::text(std::string(64, 'x')),
                    "Text('" + std::string(64, 'x') + "')"},
        ExcerptCase{"Text65", Value::text(std::string(65, 'x')),
                    "Text('" + std::string(64, 'x') + "...' (65 bytes))"},
        ExcerptCase{"TextCutAtACharacter", Value::text(kAccented),
                    "Text('" + std::string(63, 'a') + "...' (69 bytes))"},
        ExcerptCase{"Blob64", Value::blob(counting_bytes(64)), "Blob(" + hex_of_counting(64) + ")"},
        ExcerptCase{"Blob4096", Value::blob(counting_bytes(4096)),
                    "Blob(" + hex_of_counting(64) + "... (4096 bytes))"},
        ExcerptCase{"ArrayOfLongText",
                    Value::array({Value::integer(1), Value::text(std::string(100, 'y'))}),
                    "Array([Integer(1), Text('" + std::string(64, 'y') + "...' (100 bytes))])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValueDebugTest, KeepsLongValuesWhole) {
  EXPECT_EQ(value_debug(Value::text(std::string(100, 'y'))),
            "Text('" + std::string(100, 'y') + "')");
  EXPECT_EQ(value_debug(Value::blob(counting_bytes(300))), "Blob(" + hex_of_counting(300) + ")");
}

}  // namespace
}  // namespace keldorn::sql
