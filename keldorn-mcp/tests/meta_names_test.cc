/*
 * Checks two yes-or-no validators, one for extension identifiers of the form prefix/name and one
 * for log level names, against tables of accepted and refused strings. Both suites share one case
 * type, and each string is a test of its own, so a failure names the rule that broke.
 */
#include "keldorn-mcp/server/dispatch/meta_names.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace keldorn::mcp {
namespace {

struct NameCase {
  const char* name;
  const char* text;
  bool valid;

  // Lets gtest print a case by its name.
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class ExtensionIdentifierTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ExtensionIdentifierTest, Judged) {
  EXPECT_EQ(extension_identifier_valid(GetParam().text), GetParam().valid);
}

// Each refused string breaks one rule and is otherwise close to an accepted one: "1alpha/files"
// differs from a valid form by its leading digit alone. A new rule needs a case here, with a name
// that is unique and made of letters and digits, as gtest builds the test name from it.
INSTANTIATE_TEST_SUITE_P(Identifiers, ExtensionIdentifierTest,
                         ::testing::Values(NameCase{"DottedPrefix", "alpha.beta/files", true},
                                           NameCase{"NameWithPunctuation", "io.x-1/a_b.c-d", true},
                                           NameCase{"EmptyName", "alpha/", false},
                                           NameCase{"EmptyPrefix", "/files", false},
                                           NameCase{"LabelStartsWithDigit", "1alpha/files", false},
                                           NameCase{"LabelEndsWithHyphen", "alpha-/files", false},
                                           NameCase{"SecondSlash", "alpha/files/x", false},
                                           NameCase{"NameStartsWithHyphen", "alpha/-files", false},
                                           NameCase{"EmptyLabel", "alpha..x/files", false},
                                           NameCase{"NoSlash", "alpha", false}),
                         [](const auto& info) { return std::string(info.param.name); });

class LogLevelTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(LogLevelTest, Judged) {
  EXPECT_EQ(log_level_valid(GetParam().text), GetParam().valid);
}

// Levels must match in full and in lower case; neither "warn" nor "Warning" stands in for
// "warning".
INSTANTIATE_TEST_SUITE_P(Levels, LogLevelTest,
                         ::testing::Values(NameCase{"Warning", "warning", true},
                                           NameCase{"Emergency", "emergency", true},
                                           NameCase{"Abbreviated", "warn", false},
                                           NameCase{"Capitalised", "Warning", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::mcp
