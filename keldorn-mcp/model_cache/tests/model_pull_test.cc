/*
 * Runs whole pulls against the loopback hub, each test with an empty models directory of its own,
 * and checks the returned path or error, the files on disk, the progress text and the number of
 * requests. Settings choose a scenario prefix on the hub, which makes the server answer well or
 * badly. The hub and its request log are shared by all tests, so request counts are compared
 * before and after an action instead of with fixed numbers. The tests skip themselves when the hub
 * cannot start.
 */
#include "keldorn-mcp/model_cache/model_pull.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "keldorn-crypto/blake3.h"
#include "keldorn-mcp/model_cache/manifest.h"
#include "keldorn-mcp/model_cache/models_dir.h"
#include "keldorn-mcp/model_cache/staging_dir.h"
#include "keldorn-mcp/model_cache/tests/hub_fixture.h"
#include "platform/directory_entries.h"

namespace keldorn::mcp {
namespace {

using testing::Hub;
using testing::read_text;

// The catalog has no BLAKE3 pin, so the expected digest is computed from the bytes the hub serves.
std::string b3_hex(const std::string& s) {
  return hex_digest(
      crypto::blake3_hash({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}));
}

// Sorted, since a directory lists its entries in no fixed order. One that cannot be listed gives
// the same empty result as an empty one.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  auto entries = platform::list_directory_entries(dir);
  if (!entries) return out;
  for (const auto& e : *entries) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

// The server's log has one line for each request.
std::size_t request_count(const Hub& hub) {
  std::string log = read_text(hub.log_path);
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
}

class ModelPull : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    hub_ = testing::shared_hub(&why);
    // A skip here leaves out the test body, but TearDown still runs; models_ is then empty and
    // remove_tree does nothing.
    if (hub_ == nullptr) GTEST_SKIP() << why;
    models_ = testing::make_temp_dir("keldorn-models");
  }
  void TearDown() override { testing::remove_tree(models_); }

  std::expected<std::string, std::string> pull(const PullSettings& settings) {
    // Progress text is appended, so a test that pulls twice must clear output_ in between if it
    // looks at the second pull alone.
    return pull_model(models_, hub_->entry, settings,
                      [this](std::string_view text) { output_ += text; });
  }
  std::string snapshot() const { return models_ + "/tiny/" + *hub_->entry.revision; }
  std::string url(const std::string& scenario, const std::string& file) const {
    return "https://127.0.0.1:" + std::to_string(hub_->port) + "/" + scenario +
           "/org/tiny/resolve/" + *hub_->entry.revision + "/" + file;
  }
  // After a failure only the (empty) model directory may remain.
  void expect_nothing_left() const {
    EXPECT_EQ(names_in(models_ + "/tiny"), std::vector<std::string>{}) << output_;
  }

  const Hub* hub_ = nullptr;
  std::string models_;
  std::string output_;
};

TEST_F(ModelPull, InstallsTheSnapshotWithItsManifestAndProgress) {
  auto path = pull(testing::hub_settings(*hub_, "ok"));
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, snapshot());
  // Also proves that the staging directory is gone: its name would be listed beside the revision.
  EXPECT_EQ(names_in(models_ + "/tiny"), std::vector<std::string>{*hub_->entry.revision});
  EXPECT_EQ(names_in(*path), (std::vector<std::string>{"config.json", "keldorn-model.json",
                                                       "model.safetensors", "tokenizer.json"}));
  EXPECT_EQ(read_text(*path + "/config.json"), hub_->config);
  EXPECT_EQ(read_text(*path + "/tokenizer.json"), hub_->tokenizer);
  EXPECT_EQ(read_text(*path + "/model.safetensors"), hub_->weights);

  const auto& f = hub_->entry.files;
  // Spelled out here instead of calling write_manifest, so that a change in the writer's layout
  // cannot alter both sides of the comparison.
  std::string expected_manifest =
      "{\n  \"version\": 1,\n  \"name\": \"tiny\",\n  \"kind\": \"embedder\",\n  \"repo\": "
      "\"org/tiny\",\n"
      "  \"revision\": \"" +
      *hub_->entry.revision + "\",\n  \"files\": [\n";
  const std::string* contents[] = {&hub_->config, &hub_->tokenizer, &hub_->weights};
  for (int i = 0; i < 3; ++i) {
    expected_manifest += "    {\n      \"name\": \"" + f[i].name +
                         "\",\n      \"size\": " + std::to_string(*f[i].size) +
                         ",\n      \"sha256\": \"" + *f[i].sha256 + "\",\n      \"blake3\": \"" +
                         b3_hex(*contents[i]) + "\"\n    }" + (i < 2 ? ",\n" : "\n");
  }
  expected_manifest += "  ]\n}\n";
  EXPECT_EQ(read_text(*path + "/keldorn-model.json"), expected_manifest);

  // The pulling line, then per file percentages that rise without repeats to 100.
  const std::string head =
      "vizidozir-ive: pulling 'org/tiny' at " + *hub_->entry.revision + " from 127.0.0.1\n";
  // The host appears without the port and scenario that are part of the hub's address.
  ASSERT_TRUE(output_.starts_with(head)) << output_;
  std::string rest = output_.substr(head.size());
  for (const auto& file : f) {
    // Starting below zero lets the first report be 0 percent.
    int last = -1;
    while (rest.starts_with("\r  " + file.name + " ")) {
      // Skips the carriage return and two spaces (3), the name and one space; for config.json the
      // number starts at index 15. The text up to and including the percent sign is then cut off,
      // so the loop meets the next report at the start of rest.
      std::size_t start = 3 + file.name.size() + 1;
      std::size_t pct = rest.find('%');
      int value = std::stoi(rest.substr(start, pct - start));
      EXPECT_GT(value, last) << output_;
      last = value;
      rest = rest.substr(pct + 1);
    }
    EXPECT_EQ(last, 100) << file.name;
    // One newline closes a file's line after its last percentage, and the next file must follow
    // directly.
    ASSERT_TRUE(rest.starts_with("\n")) << rest;
    rest = rest.substr(1);
  }
  EXPECT_EQ(rest, "");
}

// A framing scenario, and whether the client can know the total length in advance and so report
// percentages.
struct FramingCase {
  const char* scenario;
  bool shows_percent;
};

class PullFraming : public ModelPull, public ::testing::WithParamInterface<FramingCase> {};

// However the server frames the body, the pull installs the same snapshot; a length
// that is missing or unusable only hides the percentages.
TEST_P(PullFraming, InstallsTheSameBytes) {
  auto path = pull(testing::hub_settings(*hub_, GetParam().scenario));
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(read_text(*path + "/model.safetensors"), hub_->weights);
  EXPECT_EQ(read_text(*path + "/config.json"), hub_->config);
  // The line that reports the plain byte count once a file is done. It takes the place of
  // percentages: the two checks below demand exactly one of the two styles.
  bool bytes_line = output_.find("  model.safetensors (" + std::to_string(hub_->weights.size()) +
                                 " bytes)\n") != std::string::npos;
  EXPECT_EQ(output_.find('%') != std::string::npos, GetParam().shows_percent) << output_;
  EXPECT_EQ(bytes_line, !GetParam().shows_percent) << output_;
}

// The r5 case marks the upper end of what is followed; the r6 case among the failures reports the
// limit of 5 redirects.
INSTANTIATE_TEST_SUITE_P(Scenarios, PullFraming,
                         ::testing::Values(FramingCase{"nolength", false},
                                           FramingCase{"zero", false}, FramingCase{"minus", false},
                                           FramingCase{"plus", true}, FramingCase{"gzip", true},
                                           FramingCase{"r5", true}),
                         [](const ::testing::TestParamInfo<FramingCase>& info) {
                           return std::string(info.param.scenario);
                         });

// The message is the beginning of the expected error; {sha} may also appear and stands for the
// pinned digest of config.json.
struct FailureCase {
  const char* scenario;
  // The message with {url} standing for the config.json address.
  std::string message;
};

class PullFailure : public ModelPull, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PullFailure, FailsAndLeavesNoStagingDirectory) {
  const auto& c = GetParam();
  auto path = pull(testing::hub_settings(*hub_, c.scenario));
  ASSERT_FALSE(path);
  // The placeholders are filled in here because the port is known only once the hub runs, while
  // the table has to exist without it. Both are 5 characters long, hence the count in replace.
  std::string expected = c.message;
  if (auto at = expected.find("{url}"); at != std::string::npos) {
    expected.replace(at, 5, url(c.scenario, "config.json"));
  }
  if (auto at = expected.find("{sha}"); at != std::string::npos) {
    expected.replace(at, 5, *hub_->entry.files[0].sha256);
  }
  EXPECT_TRUE(path.error().starts_with(expected)) << path.error() << "\nexpected: " << expected;
  expect_nothing_left();
}

// The messages name config.json because it is the first file fetched, and the pull stops at the
// first failure.
const std::string kConfigSize = "23";  // the hub's config.json
INSTANTIATE_TEST_SUITE_P(
    Scenarios, PullFailure,
    ::testing::Values(
        FailureCase{"missing", "GET {url}: The requested URL returned error: 404"},
        FailureCase{"extra", "downloaded config.json is larger than the catalog size: expected " +
                                 kConfigSize + " bytes, received more than 24"},
        FailureCase{"short", "downloaded config.json has the wrong size: expected " + kConfigSize +
                                 " bytes, received 22"},
        FailureCase{"flip",
                    "downloaded config.json failed SHA-256 verification: expected {sha}, got "},
        FailureCase{"r6", "GET {url}: Maximum (5) redirects followed"},
        FailureCase{"tohttp", "GET {url}: "}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
      return std::string(info.param.scenario);
    });

// Each case changes one setting of a pull that would otherwise behave as its scenario says. The
// two certificate failures happen before an answer arrives and read "GET ..."; the stall happens
// while the body is being received and reads "read ...".
TEST_F(ModelPull, RefusesUntrustedServersAndStalls) {
  struct Case {
    const char* what;
    PullSettings settings;
    std::string prefix;
  };
  PullSettings foreign_ca = testing::hub_settings(*hub_, "ok");
  foreign_ca.ca_pem = hub_->foreign_ca_pem;
  PullSettings foreign_host = testing::hub_settings(*hub_, "ok");
  foreign_host.hub_base = "https://localhost:" + std::to_string(hub_->port) + "/ok";
  PullSettings stall = testing::hub_settings(*hub_, "stall");
  stall.stall_timeout = std::chrono::seconds(1);
  for (const Case& c :
       {Case{"foreign CA", foreign_ca, "GET " + url("ok", "config.json") + ": "},
        Case{"foreign host", foreign_host,
             "GET https://localhost:" + std::to_string(hub_->port) + "/ok/org/tiny/resolve/" +
                 *hub_->entry.revision + "/config.json: "},
        Case{"stall", stall, "read " + url("stall", "config.json") + ": "}}) {
    auto path = pull(c.settings);
    ASSERT_FALSE(path) << c.what;
    EXPECT_TRUE(path.error().starts_with(c.prefix)) << c.what << ": " << path.error();
    // Checked after each case, since the cases share one models directory and a leftover would be
    // blamed on the wrong one.
    expect_nothing_left();
  }
}

// The pins are checked before the disk or the network is touched: the models directory stays
// empty, without even a directory for the model, and the log does not grow.
TEST_F(ModelPull, UnpinnedEntryIsRefusedBeforeAnyWork) {
  std::size_t before = request_count(*hub_);
  CatalogEntry unpinned = hub_->entry;
  // All other pins stay in place, so the message must name this one.
  unpinned.files[2].sha256.reset();
  auto path =
      pull_model(models_, unpinned, testing::hub_settings(*hub_, "ok"), [](std::string_view) {});
  ASSERT_FALSE(path);
  EXPECT_EQ(
      path.error(),
      "model 'tiny' has no pinned SHA-256 of model.safetensors in this build; it cannot be pulled");
  CatalogEntry no_revision = RERANKER_ENTRY;
  no_revision.revision.reset();
  auto shipped = pull_model(models_, no_revision, testing::hub_settings(*hub_, "ok"),
                            [](std::string_view) {});
  ASSERT_FALSE(shipped);
  EXPECT_EQ(shipped.error(),
            "model 'ms-marco-minilm' has no pinned revision in this build; it cannot be pulled");
  EXPECT_EQ(names_in(models_), std::vector<std::string>{});
  EXPECT_EQ(request_count(*hub_), before);
}

// A cached snapshot is accepted from disk alone: no request, and no progress output either.
TEST_F(ModelPull, SecondPullVerifiesAndMakesNoRequest) {
  ASSERT_TRUE(pull(testing::hub_settings(*hub_, "ok")));
  std::size_t before = request_count(*hub_);
  // Drops the output of the first pull, so the final check sees only the second.
  output_.clear();
  auto again = pull(testing::hub_settings(*hub_, "ok"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, snapshot());
  EXPECT_EQ(request_count(*hub_), before);
  EXPECT_EQ(output_, "");
}

TEST_F(ModelPull, AlteredCachedSnapshotIsReportedAndKept) {
  ASSERT_TRUE(pull(testing::hub_settings(*hub_, "ok")));
  std::string altered = hub_->tokenizer;
  // Replaces the opening brace by another single character. The length stays the same, so a size
  // check cannot notice it and the digest has to.
  altered[0] = '[';
  testing::write_text(snapshot() + "/tokenizer.json", altered);
  auto again = pull(testing::hub_settings(*hub_, "ok"));
  ASSERT_FALSE(again);
  // The two digests in the middle of the message are passed over: only its beginning and end are
  // compared.
  EXPECT_TRUE(again.error().starts_with(
      "cached embedder 'tiny' at " + snapshot() +
      " is invalid: tokenizer.json failed SHA-256 verification: expected "))
      << again.error();
  EXPECT_TRUE(again.error().ends_with(
      "; remove that revision directory and run `vizidozir-ive pull tiny` again"));
  // The pull reports the damage but neither repairs nor deletes the file; that is left to the
  // user.
  EXPECT_EQ(read_text(snapshot() + "/tokenizer.json"), altered);
}

TEST_F(ModelPull, LeftOverStagingDirectoryIsSkippedAndKept) {
  // The next sequence number this process would use is taken by a stale directory.
  std::uint64_t next = next_staging_sequence() + 1;
  ::mkdir((models_ + "/tiny").c_str(), 0700);
  // Must match the name that StagingDir::allocate builds, character for character, or the pull
  // would not collide with it.
  std::string stale = models_ + "/tiny/." + *hub_->entry.revision + ".partial-" +
                      std::to_string(::getpid()) + "-" + std::to_string(next);
  ASSERT_EQ(::mkdir(stale.c_str(), 0700), 0);
  testing::write_text(stale + "/config.json", "stale");
  auto path = pull(testing::hub_settings(*hub_, "ok"));
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(read_text(stale + "/config.json"), "stale");
  // If the call above returned 4, next is 5 and the stale directory holds it. The pull draws 5,
  // finds it taken and uses 6, so this call returns 7, which is next + 2. Another thread drawing
  // numbers meanwhile would upset the count.
  EXPECT_EQ(next_staging_sequence(), next + 2);
}

// Both pulls assemble in staging directories of their own and aim at the same final path.
// Whichever comes second must still succeed with that path and leave no staging directory behind.
TEST_F(ModelPull, ConcurrentPullsBothReturnTheSnapshot) {
  std::expected<std::string, std::string> a, b;
  auto settings = testing::hub_settings(*hub_, "ok");
  // The fixture's pull() appends to output_, which two threads must not do at once, so both call
  // pull_model directly with a callback that drops the text.
  auto quiet = [](std::string_view) {};
  std::thread t1([&] { a = pull_model(models_, hub_->entry, settings, quiet); });
  std::thread t2([&] { b = pull_model(models_, hub_->entry, settings, quiet); });
  // Both threads write their result through a reference, so they must be joined before a and b are
  // read.
  t1.join();
  t2.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, snapshot());
  EXPECT_EQ(*b, snapshot());
  EXPECT_EQ(names_in(models_ + "/tiny"), std::vector<std::string>{*hub_->entry.revision});
}

}  // namespace
}  // namespace keldorn::mcp
