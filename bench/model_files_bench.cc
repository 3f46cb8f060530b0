// Model files at start-up: resolving a generated 1 GiB snapshot (one read of each file
// into memory, SHA-256 and BLAKE3 over each piece as it arrives, as the server does)
// against the two command-line tools a user would run to check the same files,
// sha256sum then b3sum; and the tokenizer's throughput in texts per second on a BERT-style
// tokenizer.json.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "keldorn-crypto/blake3.h"
#include "keldorn-crypto/sha256.h"
#include "keldorn-mcp/model_cache/manifest.h"
#include "keldorn-mcp/model_cache/model_resolution.h"
#include "keldorn-mcp/model_cache/models_dir.h"
#include "keldorn-mem/models/tokenizer/tokenizer.h"

namespace {

using namespace keldorn;

// Ties the temporary model tree to the life of one object: the destructor deletes everything under
// models. Keep one object per directory, since a copy would carry the same path and delete the
// tree when it is destroyed. An empty models means no directory was made, and the removal is
// skipped.
struct GeneratedSnapshot {
  std::string models;
  mcp::CatalogEntry entry;
  std::string weights_path;
  ~GeneratedSnapshot() {
    if (!models.empty()) std::system(fmt::format("rm -rf '{}'", models).c_str());
  }
};

// The function-local static builds the files on the first call and gives the same object to every
// later caller, so both 1 GiB benchmarks read identical bytes and the generation stays outside
// their timed loops. The tree lives until static destruction at program exit.
const GeneratedSnapshot& snapshot_of_one_gib() {
  static const GeneratedSnapshot s = [] {
    GeneratedSnapshot g;
    // mkdtemp replaces the trailing X characters in place, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/keldorn-bench-models-XXXXXX";
    g.models = ::mkdtemp(tmpl);
    // The same 40-character string names the directory and fills the catalog entry and the
    // manifest; the three must agree.
    const std::string revision(40, 'a');
    const std::string dir = g.models + "/bench/" + revision;
    std::system(fmt::format("mkdir -p '{}'", dir).c_str());
    g.entry = mcp::CatalogEntry{.name = "bench",
                                .repo = "org/bench",
                                .revision = revision,
                                .files = {},
                                .kind = mcp::ModelKind::Embedder};
    mcp::SnapshotManifest m{.version = 1,
                            .name = "bench",
                            .kind = g.entry.kind,
                            .repo = g.entry.repo,
                            .revision = revision,
                            .files = {}};
    std::vector<std::uint8_t> chunk(1 << 20);
    // A cheap repeatable pattern, cut to the low byte after the shift: i = 0 gives 0, i = 1 gives
    // 2654435761 >> 13 = 324027, stored as 187.
    for (std::size_t i = 0; i < chunk.size(); ++i)
      chunk[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    // Sizes are 1, 1 and 1024 MiB, 1026 in all, which is the figure both benchmarks report as
    // bytes per iteration. Change a size here and those two totals must follow.
    for (std::size_t f = 0; f < 3; ++f) {
      const std::string name(mcp::kModelFileNames[f]);
      const std::size_t mib = f == 2 ? 1024 : 1;
      crypto::Sha256 sha;
      crypto::Blake3Hasher b3;
      std::ofstream out(dir + "/" + name, std::ios::binary);
      for (std::size_t i = 0; i < mib; ++i) {
        // Stamps the piece number into the first byte so that neighbouring pieces differ; it
        // wraps, so piece 256 starts with 0 again. It must happen before the write and both hash
        // updates, which have to see the same bytes.
        chunk[0] = static_cast<std::uint8_t>(i);
        out.write(reinterpret_cast<const char*>(chunk.data()),
                  static_cast<std::streamsize>(chunk.size()));
        sha.update(chunk);
        b3.update(chunk);
      }
      // Finalized once and kept, because the catalog pin and the manifest both need this digest.
      // Sizes go in as bytes: 1 << 20 is 1048576.
      std::string sha_hex = mcp::hex_digest(sha.finalize());
      g.entry.files[f] = mcp::PinnedFile{name, sha_hex, mib << 20};
      m.files.push_back({name, mib << 20, sha_hex, mcp::hex_digest(b3.digest())});
    }
    // Written after the loop because it lists the size and both digests of each file. The
    // temporary stream closes at the end of this statement, so the manifest is on disk before
    // anyone resolves the snapshot.
    std::ofstream(dir + "/keldorn-model.json") << mcp::write_manifest(m);
    g.weights_path = dir + "/model.safetensors";
    return g;
  }();
  return s;
}

void BM_ResolveSnapshot1GiB(benchmark::State& state) {
  const auto& s = snapshot_of_one_gib();
  for (auto _ : state) {
    // Takes the root of the tree, not the revision directory; the entry supplies the name,
    // revision and pinned digests.
    auto r = mcp::resolve_model_dirs(s.models, s.entry);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ((1026ll) << 20));
}
BENCHMARK(BM_ResolveSnapshot1GiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sumThenB3sum1GiB(benchmark::State& state) {
  const auto& s = snapshot_of_one_gib();
  const std::string dir = s.models + "/bench/" + *s.entry.revision;
  // The && chain runs the tools one after the other, so the time is their sum, and a failure in
  // either gives the non-zero status tested below.
  const std::string cmd = fmt::format(
      "cd '{0}' && sha256sum config.json tokenizer.json model.safetensors >/dev/null && "
      "b3sum config.json tokenizer.json model.safetensors >/dev/null",
      dir);
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sha256sum or b3sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ((1026ll) << 20));
}
// Wall time is essential here: the hashing runs in child processes, whose CPU time is not charged
// to the benchmark thread.
BENCHMARK(BM_Sha256sumThenB3sum1GiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each word's position becomes its id, so the first four words must stay in this order to match
// ids 0 to 3 in added_tokens and the post-processor.
std::string bench_tokenizer_json() {
  std::vector<std::string> words = {
      "[PAD]",  "[UNK]",  "[CLS]", "[SEP]", "the", "quick", "brown", "fox",    "jump",  "##s",
      "##ed",   "##ing",  "over",  "lazy",  "dog", ".",     ",",     "memory", "agent", "store",
      "recall", "vector", "model", "a",     "##n", "of",    "to",    "and",    "in"};
  std::string vocab;
  for (std::size_t i = 0; i < words.size(); ++i)
    vocab += fmt::format("{}\"{}\": {}", i ? ", " : "", words[i], i);
  // Doubled braces are fmt escapes for literal ones; the single {} inside the vocab object
  // receives the joined list.
  return fmt::format(
      R"({{"added_tokens": [{{"id": 0, "content": "[PAD]"}}, {{"id": 1, "content": "[UNK]"}},
      {{"id": 2, "content": "[CLS]"}}, {{"id": 3, "content": "[SEP]"}}],
      "normalizer": {{"type": "BertNormalizer", "lowercase": true}}, "pre_tokenizer": {{"type": "BertPreTokenizer"}},
      "post_processor": {{"type": "BertProcessing", "sep": ["[SEP]", 3], "cls": ["[CLS]", 2]}},
      "model": {{"type": "WordPiece", "unk_token": "[UNK]", "vocab": {{{}}}}}}})",
      vocab);
}

void BM_TokenizerTexts(benchmark::State& state) {
  auto tokenizer = mem::Tokenizer::from_json(bench_tokenizer_json());
  if (!tokenizer) {
    state.SkipWithError(tokenizer.error().c_str());
    return;
  }
  // The text below is far shorter than 512 tokens, so the limit is active but cuts nothing.
  tokenizer->set_truncation(512);
  // Mixes whole words, splits and unknowns: "jumped" becomes "jump" and "##ed" (ids 8 and 10),
  // while "unknown" has no entry and falls to [UNK].
  const std::string text =
      "The quick brown fox jumped over the lazy dog, and the agent stored a memory of it. "
      "Recall of vectors in the model: jumping foxes, lazy dogs and Unknown wörds.";
  for (auto _ : state) {
    auto e = tokenizer->encode(text);
    benchmark::DoNotOptimize(e);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TokenizerTexts);

}  // namespace
