/*
 * Runs check_serve_options on a valid configuration altered by one row's change and compares the
 * outcome: nullopt for an accepted configuration, the exact message for a refused one. A row that
 * breaks two settings at once fixes which check runs first. Reordering the checks or rewording a
 * message therefore fails here.
 */
#include "keldorn-mcp/main/serve_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace keldorn::mcp {
namespace {

// This baseline passes unchanged, as the MockAlone row shows, so a refusal in another row comes
// from that row's own change.
ServeConfig valid_mock() {
  ServeConfig config;
  config.db = "a.db";
  config.embedder = "mock";
  return config;
}

struct OptionCase {
  const char* name;
  std::function<void(ServeConfig&)> change;
  const char* message;  // null: accepted
  friend void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }
};

class ServeOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ServeOptionsTest, ChecksInOrder) {
  ServeConfig config = valid_mock();
  GetParam().change(config);
  auto refused = check_serve_options(config);
  // The null case needs its own branch, since building a std::string from a null pointer is
  // undefined.
  if (GetParam().message == nullptr) {
    EXPECT_EQ(refused, std::nullopt);
  } else {
    EXPECT_EQ(refused, std::optional<std::string>(GetParam().message));
  }
}

// Blank covers white space such as a tab or the no-break space U+00A0, not just the empty string.
// Padding around a real value is tolerated: " other " is reported as 'other' and " ms-marco-minilm
// " is accepted. Embedder names are case-sensitive, so "Mock" is unknown.
INSTANTIATE_TEST_SUITE_P(
    Checks, ServeOptionsTest,
    ::testing::Values(
        OptionCase{"MockAlone", [](ServeConfig&) {}, nullptr},
        OptionCase{"BlankDb", [](ServeConfig& c) { c.db = " \u00a0"; },
                   "--db needs a non-empty path"},
        OptionCase{"PaddedDbIsUsed", [](ServeConfig& c) { c.db = " a.db "; }, nullptr},
        OptionCase{"BlankRegion", [](ServeConfig& c) { c.region = "\t"; },
                   "--region needs a non-empty name"},
        OptionCase{"ZeroRateLimitBeforeEverythingElse",
                   [](ServeConfig& c) {
                     // Both settings are bad and the rate limit is the one reported, so its check
                     // precedes the embedder's.
                     c.tool_rate_limit = 0;
                     c.embedder = "";
                   },
                   "--tool-rate-limit must be a positive integer"},
        OptionCase{"BlankEmbedder", [](ServeConfig& c) { c.embedder = ""; },
                   "--embedder needs a non-empty name"},
        OptionCase{"BlankModelDir", [](ServeConfig& c) { c.model_dir = " "; },
                   "--model-dir needs a non-empty path"},
        OptionCase{"BlankModelsDirAfterModelDir",
                   [](ServeConfig& c) {
                     // Two blank directories: the message names --models-dir, which is checked
                     // before --reranker-dir.
                     c.models_dir = "";
                     c.reranker_dir = "";
                   },
                   "--models-dir needs a non-empty path"},
        OptionCase{"BlankRerankerDir", [](ServeConfig& c) { c.reranker_dir = " "; },
                   "--reranker-dir needs a non-empty path"},
        OptionCase{"BlankReranker", [](ServeConfig& c) { c.reranker = " "; },
                   "--reranker needs a non-empty name"},
        OptionCase{"UnknownEmbedder", [](ServeConfig& c) { c.embedder = "Mock"; },
                   "unknown embedder 'Mock' (mock|e5-large|e5-large-v2|bge-small|bge-base|"
                   "bge-large|minilm)"},
        OptionCase{"UnknownReranker", [](ServeConfig& c) { c.reranker = " other "; },
                   "unknown reranker 'other' (ms-marco-minilm)"},
        OptionCase{"PaddedRerankerAccepted",
                   [](ServeConfig& c) { c.reranker = " ms-marco-minilm "; }, nullptr},
        OptionCase{"RerankerDirWithoutReranker", [](ServeConfig& c) { c.reranker_dir = "r"; },
                   "--reranker-dir requires --reranker"},
        OptionCase{"ModelDirWithMock", [](ServeConfig& c) { c.model_dir = "m"; },
                   "--model-dir has no effect with --embedder mock"},
        OptionCase{"ModelsDirWithMockAlone", [](ServeConfig& c) { c.models_dir = "m"; },
                   "--models-dir has no model or reranker to resolve"},
        OptionCase{"ModelsDirForTheReranker",
                   [](ServeConfig& c) {
                     // The mock embedder has no model to find, but the reranker gives the
                     // directory something to resolve.
                     c.models_dir = "m";
                     c.reranker = "ms-marco-minilm";
                   },
                   nullptr},
        OptionCase{"ModelsDirBesideModelDir",
                   [](ServeConfig& c) {
                     // The model directory already settles the embedder and no reranker is chosen,
                     // which leaves --models-dir without a use.
                     c.embedder = "bge-small";
                     c.model_dir = "local";
                     c.models_dir = "m";
                   },
                   "--models-dir has no model or reranker to resolve"},
        OptionCase{"ModelsDirForACatalogModel",
                   [](ServeConfig& c) {
                     // With no model_dir, the embedder itself is what models_dir resolves.
                     c.embedder = "bge-small";
                     c.models_dir = "m";
                   },
                   nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::mcp
