// From the models directory to a working embedder: the generated tiny BERT stored as a
// pinned snapshot, resolved and verified, then loaded from the verified bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "keldorn-crypto/blake3.h"
#include "keldorn-crypto/sha256.h"
#include "keldorn-mcp/model_cache/manifest.h"
#include "keldorn-mcp/model_cache/model_resolution.h"
#include "keldorn-mcp/model_cache/models_dir.h"
#include "keldorn-mcp/model_cache/tests/hub_fixture.h"
#include "keldorn-mem/models/model_loaders.h"
#include "keldorn-mem/models/tests/tiny_bert_fixture.h"

namespace keldorn::mcp {
namespace {

const std::string kLoadRevision = "dddddddddddddddddddddddddddddddddddddddd";

// Copies by range, so zero bytes inside the weights are kept and do not end the string.
std::string text_of(const mem::ByteBuffer& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Follows one model from disk to vectors: store and pin it, resolve it, load it, then compare its
// identity and its output with known values.
TEST(VerifiedModelLoad, SnapshotOfTheTinyModelLoadsAndEmbeds) {
  const mem::testing::TinyBert& m = mem::testing::tiny_bert();
  ASSERT_FALSE(m.weights.empty());
  const std::string models = testing::make_temp_dir("keldorn-model-load");
  // The resolver is given only the models directory and the entry, so the path must be built as
  // name, then revision, exactly as it will look for it.
  const std::string snapshot = models + "/tiny-bert/" + kLoadRevision;
  ::mkdir((models + "/tiny-bert").c_str(), 0700);
  ::mkdir(snapshot.c_str(), 0700);

  CatalogEntry entry{.name = "tiny-bert",
                     .repo = "keldorn/tiny-bert",
                     .revision = kLoadRevision,
                     .files = {},
                     .kind = ModelKind::Embedder};
  SnapshotManifest manifest{.version = 1,
                            .name = entry.name,
                            .kind = entry.kind,
                            .repo = entry.repo,
                            .revision = kLoadRevision,
                            .files = {}};
  // The order must match kModelFileNames, because one index picks both the contents and the name
  // they are stored under.
  const mem::ByteBuffer* contents[] = {&m.config, &m.tokenizer, &m.weights};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::span<const std::uint8_t> bytes(contents[i]->data(), contents[i]->size());
    const std::string sha = hex_digest(crypto::Sha256::hash(bytes));
    entry.files[i] = PinnedFile{std::string(kModelFileNames[i]), sha, bytes.size()};
    manifest.files.push_back(
        {entry.files[i].name, bytes.size(), sha, hex_digest(crypto::blake3_hash(bytes))});
    testing::write_text(snapshot + "/" + entry.files[i].name, text_of(*contents[i]));
  }
  // Written after the loop, once the manifest lists all three files.
  testing::write_text(snapshot + "/keldorn-model.json", write_manifest(manifest));

  auto files = resolve_model_dirs(models, entry);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->snapshot_dir, snapshot);
  // Both loads share this spec, so a difference in model_id could not come from the settings. Mean
  // pooling also matches the mean_normalized values compared below.
  const auto spec = mem::testing::tiny_spec(mem::Pooling::Mean, true);
  // The weights are moved out of the result, so files->weights must not be read after this call.
  auto embedder =
      mem::load_embedder(files->config, files->tokenizer, std::move(files->weights), spec);
  ASSERT_TRUE(embedder) << embedder.error();

  // The identity covers the bytes the loader got: the same as loading the generated
  // files directly.
  auto direct = mem::load_embedder(m.config, m.tokenizer, m.weights, spec);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ((*embedder)->model_id(), (*direct)->model_id());
  EXPECT_EQ((*embedder)->dim(), 32u);

  const auto& cases = mem::testing::text_cases();
  std::vector<std::string_view> texts;
  // The views borrow the text held by cases, which stays alive until the end of the test.
  for (const auto& c : cases) texts.push_back(c.text);
  auto vectors = (*embedder)->embed_passages(texts);
  ASSERT_TRUE(vectors) << vectors.error().display();
  // Guards the loop below, which uses one index for the vectors, the cases and the stored
  // embeddings.
  ASSERT_EQ(vectors->size(), cases.size());
  for (std::size_t t = 0; t < cases.size(); ++t) {
    const std::vector<double>& golden = m.embeddings[t].mean_normalized;
    ASSERT_EQ((*vectors)[t].size(), golden.size()) << cases[t].name;
    double scale = 0;
    // The tolerance follows the largest component of the vector, not each component by itself.
    // With a largest value of 0.5 every component may differ by 5e-6, so values near zero are not
    // held to an impossibly small margin.
    for (const double g : golden) scale = std::max(scale, std::abs(g));
    for (std::size_t i = 0; i < golden.size(); ++i) {
      EXPECT_NEAR((*vectors)[t][i], golden[i], 1e-5 * scale) << cases[t].name << " component " << i;
    }
  }
  testing::remove_tree(models);
}

}  // namespace
}  // namespace keldorn::mcp
