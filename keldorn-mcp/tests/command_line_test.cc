/*
 * Pins what the command line accepts, what it defaults to and the exact message for each refusal
 * tested, for serving as well as for the pull command. Small helpers flatten a parse or a pull
 * into one text or one config, so that most tests are a single comparison. Many cases hold more
 * than one fault or an odd value, because the order of the checks is part of what is tested. The
 * pull tests stop at refusals and download nothing.
 */
#include "keldorn-mcp/main/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "keldorn-mcp/main/pull_command.h"

namespace keldorn::mcp {
namespace {

std::string failure(std::vector<std::string> args) {
  auto parsed = parse_command_line(args);
  // Success becomes a text too, so a line that is wrongly accepted shows up as a plain mismatch
  // with the expected message.
  return parsed ? "(accepted)" : parsed.error();
}

ServeConfig serve_config(std::vector<std::string> args) {
  auto parsed = parse_command_line(args);
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
  // A failed EXPECT does not end the function, so this guard keeps the code from reading a config
  // out of an error or out of a pull command. The caller then gets a default config.
  if (!parsed || !std::holds_alternative<ServeConfig>(*parsed)) return {};
  return std::get<ServeConfig>(*parsed);
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class CommandLineRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CommandLineRefusalTest, ReportsTheFirstFailure) {
  EXPECT_EQ(failure(GetParam().args), GetParam().message);
}

const char kNeedsEmbedder[] =
    "--embedder <name> is required; choose a semantic model or pass --embedder mock explicitly "
    "for keyword-only recall";
// The model names are part of this text, so adding a model to the pull command changes it.
const char kUsage[] =
    "usage: pull <e5-large|e5-large-v2|bge-small|bge-base|bge-large|minilm|ms-marco-minilm> "
    "[--models-dir <dir>]";

// An option takes whatever follows as its value, even another option: in "--db --embedder mock"
// the path is "--embedder" and mock is left over as unknown. Faults in single arguments come up
// while reading, so a lone "--region" is reported and not the missing database. Required options
// are checked after that, the database before the embedder, which is why a blank embedder without
// --db hears about --db. The rate limit stops below 2^32, and neither a lone plus nor an exponent
// is a number to it.
INSTANTIATE_TEST_SUITE_P(
    Messages, CommandLineRefusalTest,
    ::testing::Values(
        RefusalCase{"NoArguments", {}, "--db <path> is required"},
        RefusalCase{"DbLast", {"--db"}, "--db needs a path"},
        RefusalCase{
            "DbSwallowsTheNextOption", {"--db", "--embedder", "mock"}, "unknown argument: mock"},
        RefusalCase{"EqualsFormIsUnknown", {"--db=x.db"}, "unknown argument: --db=x.db"},
        RefusalCase{"RegionLast", {"--region"}, "--region needs a name"},
        RefusalCase{"EmbedderLast", {"--embedder"}, "--embedder needs a name"},
        RefusalCase{"RerankerLast", {"--reranker"}, "--reranker needs a name"},
        RefusalCase{"ModelsDirLast", {"--models-dir"}, "--models-dir needs a path"},
        RefusalCase{"ModelDirLast", {"--model-dir"}, "--model-dir needs a path"},
        RefusalCase{"RerankerDirLast", {"--reranker-dir"}, "--reranker-dir needs a path"},
        RefusalCase{"RegionModeCapitalised",
                    {"--region-mode", "Encrypted"},
                    "--region-mode must be encrypted|plaintext, got Encrypted"},
        RefusalCase{"RegionModeLast",
                    {"--region-mode"},
                    "--region-mode must be encrypted|plaintext, got (nothing)"},
        RefusalCase{
            "RateLimitLast", {"--tool-rate-limit"}, "--tool-rate-limit needs calls per minute"},
        RefusalCase{"RateLimitZero",
                    {"--tool-rate-limit", "0"},
                    "--tool-rate-limit must be a positive integer"},
        RefusalCase{"RateLimitNegative",
                    {"--tool-rate-limit", "-1"},
                    "--tool-rate-limit must be a positive integer"},
        RefusalCase{"RateLimitEmpty",
                    {"--tool-rate-limit", ""},
                    "--tool-rate-limit must be a positive integer"},
        RefusalCase{"RateLimitLonePlus",
                    {"--tool-rate-limit", "+"},
                    "--tool-rate-limit must be a positive integer"},
        RefusalCase{"RateLimitExponent",
                    {"--tool-rate-limit", "1e3"},
                    "--tool-rate-limit must be a positive integer"},
        RefusalCase{"RateLimitBeyondU32",
                    {"--tool-rate-limit", "4294967296"},
                    "--tool-rate-limit must be a positive integer"},
        RefusalCase{"NoEmbedder", {"--db", "x.db"}, kNeedsEmbedder},
        RefusalCase{"BlankEmbedder",
                    {"--db", "x.db", "--embedder", "  "},
                    "--embedder needs a non-empty name"},
        RefusalCase{"BlankEmbedderWithoutDb", {"--embedder", "  "}, "--db <path> is required"},
        RefusalCase{"UpperCasePull", {"PULL", "minilm"}, "unknown argument: PULL"},
        RefusalCase{"PullAlone", {"pull"}, kUsage},
        RefusalCase{"PullExtra", {"pull", "bge-small", "extra"}, "unknown pull argument: extra"},
        RefusalCase{"PullModelsDirLast",
                    {"pull", "bge-small", "--models-dir"},
                    "--models-dir needs a path"},
        RefusalCase{"PullUnknownOption",
                    {"pull", "--force", "bge-small"},
                    "unknown pull argument: --force"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineTest, ServeOptionsKeepTheirTextsAndDefaults) {
  ServeConfig config = serve_config({"--db", " a.db ", "--embedder", " bge-small\t"});
  // The path is kept with its spaces, since they may belong to a file name, while the embedder's
  // name is trimmed of spaces and tabs.
  EXPECT_EQ(config.db, " a.db ");
  EXPECT_EQ(config.embedder, "bge-small");
  EXPECT_EQ(config.region, "default");
  EXPECT_EQ(config.tool_rate_limit, 120u);
  EXPECT_EQ(config.region_mode, RegionMode::Encrypted);
  EXPECT_FALSE(config.allow_protected_memory_erasure);
  // Each of these is tested for being set at all, not for being empty; an option given with an
  // empty value would fail here.
  EXPECT_FALSE(config.models_dir || config.model_dir || config.reranker || config.reranker_dir);
}

TEST(CommandLineTest, EveryOptionSetsItsField) {
  // The first option is a flag and must not swallow the --db behind it. The database is given
  // twice and the last one wins, "--x" is taken as the reranker's name despite its dashes, and the
  // rate limit may carry a plus sign.
  ServeConfig config = serve_config({"--allow-protected-memory-erasure",
                                     "--db",
                                     "first.db",
                                     "--db",
                                     "second.db",
                                     "--region",
                                     "Work",
                                     "--region-mode",
                                     "plaintext",
                                     "--embedder",
                                     "mock",
                                     "--reranker",
                                     "--x",
                                     "--models-dir",
                                     "",
                                     "--model-dir",
                                     "m",
                                     "--reranker-dir",
                                     "r",
                                     "--tool-rate-limit",
                                     "+60"});
  EXPECT_EQ(config.db, "second.db");
  EXPECT_EQ(config.region, "Work");
  EXPECT_EQ(config.region_mode, RegionMode::Plaintext);
  EXPECT_EQ(config.reranker, "--x");
  // Given but empty differs from not given: the option holds an empty text here, where the
  // defaults leave it unset.
  EXPECT_EQ(config.models_dir, "");
  EXPECT_EQ(config.model_dir, "m");
  EXPECT_EQ(config.reranker_dir, "r");
  EXPECT_EQ(config.tool_rate_limit, 60u);
  EXPECT_TRUE(config.allow_protected_memory_erasure);
}

TEST(CommandLineTest, RateLimitReadsLeadingZerosAndTheLargestValue) {
  // Leading zeros do not make the number octal or invalid, but the leading space below is refused,
  // as nothing is trimmed.
  EXPECT_EQ(parse_rate_limit("007"), 7u);
  EXPECT_EQ(parse_rate_limit("4294967295"), 4294967295u);
  EXPECT_EQ(parse_rate_limit(" 7"), std::nullopt);
}

TEST(CommandLineTest, PullTakesModelAndLastModelsDir) {
  auto parsed = parse_command_line(
      std::vector<std::string>{"pull", "--models-dir", "a", "-x", "--models-dir", "--b"});
  ASSERT_TRUE(parsed.has_value());
  const auto& pull = std::get<PullArguments>(*parsed);
  EXPECT_EQ(pull.model, "-x");
  EXPECT_EQ(pull.models_dir, "--b");
}

std::string pull_failure(PullArguments pull) {
  std::vector<std::string> lines;
  PullSettings unreachable;
  // A base address on the local machine keeps these tests from ever asking a real model hub.
  unreachable.hub_base = "https://127.0.0.1:1";
  auto outcome = run_pull(
      pull, unreachable, [](std::string_view) {},
      [&](std::string_view line) { lines.emplace_back(line); });
  // Both refusals must come before the pull reports anything through its second callback, so a
  // line collected here means that work had already begun.
  EXPECT_TRUE(lines.empty());
  return outcome ? "(pulled)" : outcome.error();
}

TEST(PullCommandTest, RefusesAnUnknownModelBeforeResolvingTheDirectory) {
  // The directory is blank as well, so this message proves that the model is checked first.
  EXPECT_EQ(pull_failure({.model = "nope", .models_dir = ""}),
            "unknown model 'nope' (embedders: e5-large|e5-large-v2|bge-small|bge-base|bge-large|"
            "minilm; rerankers: ms-marco-minilm)");
}

TEST(PullCommandTest, RefusesABlankModelsDirectory) {
  // The model is a known one, so the check gets as far as the directory, and a single space counts
  // as empty.
  EXPECT_EQ(pull_failure({.model = "minilm", .models_dir = " "}),
            "--models-dir needs a non-empty path");
}

}  // namespace
}  // namespace keldorn::mcp
