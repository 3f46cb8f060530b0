/*
 * Checks how the models directory is chosen, how a path is probed and how a digest is turned into
 * text. Each table row feeds one run of the parameterised test, which gives models_dir an option
 * and a lookup over the row's own map, so a row does not depend on the variables of the machine.
 * The probe test instead works on real entries in a temporary directory.
 */
#include "keldorn-mcp/model_cache/models_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

namespace keldorn::mcp {
namespace {

struct DirCase {
  const char* name;
  std::optional<std::string> option;
  std::map<std::string, std::string> environment;
  // The expected path when ok is true, and the expected error text when it is false.
  std::string result;
  bool ok;
};

class ModelsDir : public ::testing::TestWithParam<DirCase> {};

TEST_P(ModelsDir, OptionThenEnvironmentThenHome) {
  const auto& c = GetParam();
  // An unlisted name gives nullopt, but a name listed with "" gives an empty string. The rows need
  // both: an empty KELDORN_MODELS_DIR is an error, while an unset one moves on to the home
  // directory.
  auto env = [&](const std::string& name) -> std::optional<std::string> {
    auto it = c.environment.find(name);
    if (it == c.environment.end()) return std::nullopt;
    return it->second;
  };
  auto r = models_dir(c.option, env);
  // Stops the row when the outcome is of the wrong kind, so a path is never compared with an error
  // text.
  ASSERT_EQ(r.has_value(), c.ok) << (r ? *r : r.error());
  EXPECT_EQ(r ? *r : r.error(), c.result);
}

const std::string kNoOption = "--models-dir needs a non-empty path";
const std::string kNoEnv = "KELDORN_MODELS_DIR must not be empty";
const std::string kNoHome =
    "cannot locate home directory - set KELDORN_MODELS_DIR or pass --models-dir";

// A blank option or KELDORN_MODELS_DIR ends the search with an error, whereas a blank USERPROFILE
// only passes the turn to HOME. Blank includes the wide space U+3000. A home of "/h/" gives
// "/h/.keldorn/models", without a doubled slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelsDir,
    ::testing::Values(
        DirCase{"OptionWins", "opt", {{"KELDORN_MODELS_DIR", "env"}, {"HOME", "/h"}}, "opt", true},
        DirCase{"OptionKeptAsGiven", " models ", {}, " models ", true},
        DirCase{
            "EmptyOptionIgnoresEnvironment", "", {{"KELDORN_MODELS_DIR", "env"}}, kNoOption, false},
        DirCase{"BlankOption", " \t\u3000", {}, kNoOption, false},
        DirCase{"Environment",
                {},
                {{"KELDORN_MODELS_DIR", "rel/dir"}, {"HOME", "/h"}},
                "rel/dir",
                true},
        DirCase{"EmptyEnvironmentIgnoresHome",
                {},
                {{"KELDORN_MODELS_DIR", ""}, {"USERPROFILE", "/u"}},
                kNoEnv,
                false},
        DirCase{"BlankEnvironment", {}, {{"KELDORN_MODELS_DIR", "  "}}, kNoEnv, false},
        DirCase{
            "NonUnicodeEnvironmentAccepted", {}, {{"KELDORN_MODELS_DIR", "\xff"}}, "\xff", true},
        DirCase{"NonUnicodeBlankLookingAccepted",
                {},
                {{"KELDORN_MODELS_DIR", " \xc0\xa0"}},
                " \xc0\xa0",
                true},
        DirCase{"UserProfileFirst",
                {},
                {{"USERPROFILE", "/u"}, {"HOME", "/h"}},
                "/u/.keldorn/models",
                true},
        DirCase{"EmptyUserProfileFallsToHome",
                {},
                {{"USERPROFILE", ""}, {"HOME", "/h"}},
                "/h/.keldorn/models",
                true},
        DirCase{"BlankUserProfileFallsToHome",
                {},
                {{"USERPROFILE", " "}, {"HOME", "/h/"}},
                "/h/.keldorn/models",
                true},
        DirCase{"NoHome", {}, {{"USERPROFILE", ""}, {"HOME", " "}}, kNoHome, false},
        DirCase{"NothingSet", {}, {}, kNoHome, false}),
    [](const ::testing::TestParamInfo<DirCase>& info) { return info.param.name; });

TEST(ProbePath, PresentMeansAnyEntryEvenADanglingLink) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array.
  char tmpl[] = "/tmp/keldorn-probe-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string file = dir + "/f";
  ASSERT_EQ(std::system(("touch '" + file + "'").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir + "/dangling").c_str()), 0);
  EXPECT_EQ(probe_path(dir), true);
  EXPECT_EQ(probe_path(file), true);
  EXPECT_EQ(probe_path(dir + "/dangling"), true);
  EXPECT_EQ(probe_path(dir + "/absent"), false);
  // A file in the place of a directory is not "not found": the probe reports it.
  auto below_file = probe_path(file + "/x");
  // Tests for an error, not for the answer false: a held false would count as a value and fail
  // here.
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error(), "inspect " + file + "/x: Not a directory");
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(HexDigest, TwoLowerCaseDigitsPerByte) {
  std::array<std::uint8_t, 32> d{};
  EXPECT_EQ(hex_digest(d), std::string(64, '0'));
  d[0] = 0xAB;
  // A byte below 0x10 must keep its leading zero, so 0x0F becomes "0f" and the length stays 64.
  d[31] = 0x0F;
  EXPECT_EQ(hex_digest(d), "ab" + std::string(60, '0') + "0f");
}

}  // namespace
}  // namespace keldorn::mcp
