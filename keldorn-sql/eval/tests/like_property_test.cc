// LIKE against a brute-force recursive matcher on random short texts and patterns.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "keldorn-sql/eval/like_match.h"

namespace keldorn::sql {
namespace {

// The alphabet, one UTF-8 character per entry: an ASCII letter in both cases, a
// two-byte letter, the wildcards and the escape candidate.
const std::vector<std::string> kAlphabet = {"a", "B", "b", "\xC3\xA9", "%", "_", "!"};

// Steps by the lead byte: below 0x80 takes one byte, anything else two. That is enough only while
// no alphabet entry is longer than two bytes.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : 2;
    out.push_back(text.substr(i, len));
    i += len;
  }
  return out;
}

// Lowers single-byte A to Z alone, so "B" meets "b" while the two-byte letter must match byte for
// byte.
std::string fold(const std::string& c) {
  if (c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z')
    return std::string(1, static_cast<char>(c[0] - 'A' + 'a'));
  return c;
}

// Tries every split for `%`: exponential, but plainly right.
bool reference(const std::vector<std::string>& t, std::size_t i, const std::vector<std::string>& p,
               std::size_t j, const std::optional<std::string>& escape) {
  // A finished pattern matches only a finished text.
  if (j == p.size()) return i == t.size();
  // Tested before the wildcards, so that with escape "!" the pattern "!%" asks for a literal
  // percent sign. A trailing escape has nothing to protect and drops through as an ordinary
  // character: "a!" matches the text "a!".
  if (escape && p[j] == *escape && j + 1 < p.size()) {
    return i < t.size() && fold(t[i]) == fold(p[j + 1]) && reference(t, i + 1, p, j + 2, escape);
  }
  if (p[j] == "%") {
    // The bound is inclusive, so the wildcard may take nothing, or all that is left.
    for (std::size_t k = i; k <= t.size(); ++k) {
      if (reference(t, k, p, j + 1, escape)) return true;
    }
    return false;
  }
  // Must come after the `%` case, which can still match at the end of the text; what remains needs
  // a character to consume.
  if (i == t.size()) return false;
  if (p[j] == "_" || fold(p[j]) == fold(t[i])) return reference(t, i + 1, p, j + 1, escape);
  return false;
}

// Lengths count characters, not bytes, and start at zero, so empty texts and patterns are drawn
// too.
std::string random_text(std::mt19937& rng, std::size_t max_len) {
  std::uniform_int_distribution<std::size_t> length(0, max_len);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string out;
  for (std::size_t n = length(rng); n > 0; --n) out += kAlphabet[pick(rng)];
  return out;
}

struct EscapeCase {
  const char* name;
  std::optional<std::string> escape;
};

class LikeAgainstReference : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(LikeAgainstReference, AgreesOnRandomTextsAndPatterns) {
  // A fixed seed repeats the same draws, so a failing pair can be reproduced.
  std::mt19937 rng(20240131);
  const auto& escape = GetParam().escape;
  // Declared outside the loop because eval_like takes its address; without an escape a null
  // pointer is passed instead of this value.
  const Value escape_value = escape ? Value::text(*escape) : Value::null();
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(rng, 7);
    const std::string pattern = random_text(rng, 6);
    auto got =
        eval_like(Value::text(text), Value::text(pattern), escape ? &escape_value : nullptr, false);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    const bool expected = reference(characters(text), 0, characters(pattern), 0, escape);
    ASSERT_EQ(got->as_boolean(), expected) << "'" << text << "' LIKE '" << pattern << "'";
  }
}

INSTANTIATE_TEST_SUITE_P(Eval, LikeAgainstReference,
                         ::testing::Values(EscapeCase{"WithoutEscape", std::nullopt},
                                           EscapeCase{"WithEscapeBang", "!"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LikeWorstCase, LongTextAgainstManyStarsStaysBounded) {
  // Quadratic at worst: this finishes at once where a recursive matcher would not.
  std::string text(5000, 'a');
  std::string pattern;
  // The text has no b, so each `%a` finds its letter and only the last piece fails.
  for (int i = 0; i < 20; ++i) pattern += "%a";
  pattern += "%b";
  auto got = eval_like(Value::text(text), Value::text(pattern), nullptr, false);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->as_boolean());
}

}  // namespace
}  // namespace keldorn::sql
