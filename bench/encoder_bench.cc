// The transformer encoder on a MiniLM-L6-sized BERT (6 layers, hidden 384, 12 heads,
// intermediate 1536, vocabulary 30522) with seeded random weights generated at benchmark
// time: texts per second for batches of 16 texts of 32 and 128 tokens on one thread and
// on all cores; against the floor, the same matrix products (same shapes, same count)
// through cblas_sgemm alone; against numpy's batched f32 forward pass of the same model
// (on one OpenBLAS thread and on all); and the load of the 90 MB weights against one
// read of the file.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/temp_dir.h"
#include "keldorn-mcp/model_cache/file_contents.h"
#include "keldorn-mem/models/encoder/gemm.h"
#include "keldorn-mem/models/model_loaders.h"
#include "testing/source_root.h"

namespace {

using namespace keldorn;

constexpr int kLayers = 6, kHidden = 384, kHeads = 12, kIntermediate = 1536, kVocab = 30522;
constexpr std::size_t kBatch = 16;

const char* python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

std::string generator_command(const std::string& dir, const std::string& extra) {
  return fmt::format(
      "'{}' '{}/keldorn-mem/models/tests/encoder_reference/tiny_bert.py' '{}' "
      "--layers {} --hidden {} --heads {} --intermediate {} --vocab {} {}",
      python(), keldorn::test_support::source_root().string(), dir, kLayers, kHidden, kHeads,
      kIntermediate, kVocab, extra);
}

std::string tokenizer_json() {
  return R"({"added_tokens": [{"id": 0, "content": "[PAD]"}, {"id": 1, "content": "[UNK]"},
      {"id": 2, "content": "[CLS]"}, {"id": 3, "content": "[SEP]"}],
      "normalizer": {"type": "BertNormalizer", "lowercase": true},
      "pre_tokenizer": {"type": "BertPreTokenizer"},
      "post_processor": {"type": "BertProcessing", "sep": ["[SEP]", 3], "cls": ["[CLS]", 2]},
      "model": {"type": "WordPiece", "unk_token": "[UNK]",
                "vocab": {"[PAD]": 0, "[UNK]": 1, "[CLS]": 2, "[SEP]": 3, "memory": 4}}})";
}

struct MiniLm {
  bench::TempDir dir;
  std::string weights_path;
  mem::ByteBuffer config, tokenizer, weights;
  std::unique_ptr<mem::TransformerEmbedder> embedder;
  std::string error;
};

mem::ByteBuffer bytes_of(const std::string& text) {
  return mem::ByteBuffer(text.begin(), text.end());
}

mem::EmbeddingSpec minilm_spec() {
  return {.model_id = "all-MiniLM-L6-v2",
          .passage_prefix = std::nullopt,
          .query_prefix = std::nullopt,
          .max_length = 512,
          .architecture = mem::EncoderArchitecture::Bert,
          .pooling = mem::Pooling::Mean,
          .normalize = true,
          .metric = mem::DistanceMetric::Cosine};
}

const MiniLm& minilm() {
  static MiniLm* m = [] {
    auto* out = new MiniLm;
    const std::string dir = out->dir.file("minilm");
    if (std::system(generator_command(dir, "--weights-only").c_str()) != 0) {
      out->error = "tiny_bert.py could not generate the model (python3 with numpy)";
      return out;
    }
    out->weights_path = dir + "/model.safetensors";
    auto config = mcp::read_file_contents(dir + "/config.json");
    auto weights = mcp::read_file_contents(out->weights_path);
    if (!config || !weights) {
      out->error = "the generated model could not be read";
      return out;
    }
    out->config = std::move(*config);
    out->weights = std::move(*weights);
    out->tokenizer = bytes_of(tokenizer_json());
    auto e = mem::load_embedder(out->config, out->tokenizer, out->weights, minilm_spec());
    if (!e) {
      out->error = e.error();
      return out;
    }
    out->embedder = std::move(*e);
    return out;
  }();
  return *m;
}

// A text of `tokens` tokens with [CLS] and [SEP].
std::string text_of(std::size_t tokens) {
  std::string t;
  for (std::size_t i = 0; i + 2 < tokens; ++i) t += i ? " memory" : "memory";
  return t;
}

int threads_of(const benchmark::State& state) {
  return state.range(1) == 0 ? static_cast<int>(std::thread::hardware_concurrency())
                             : static_cast<int>(state.range(1));
}

void BM_EncoderEmbedBatch(benchmark::State& state) {
  const MiniLm& m = minilm();
  if (!m.error.empty()) return state.SkipWithError(m.error.c_str());
  const std::vector<std::string> texts(kBatch, text_of(static_cast<std::size_t>(state.range(0))));
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  tbb::task_arena arena(threads_of(state));
  for (auto _ : state) {
    arena.execute([&] {
      auto v = m.embedder->embed_passages(views);
      if (!v) state.SkipWithError(v.error().display().c_str());
      benchmark::DoNotOptimize(v);
    });
  }
  state.counters["texts/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncoderEmbedBatch)
    ->ArgNames({"tokens", "threads"})
    ->Args({32, 1})
    ->Args({128, 1})
    ->Args({32, 0})
    ->Args({128, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The encoder's matrix products alone, on one thread: per layer the fused query-key-value
// product, per sequence and head the scores and the context, then the attention output,
// the intermediate and the output products.
void BM_EncoderGemmFloor(benchmark::State& state) {
  const std::size_t w = static_cast<std::size_t>(state.range(0)), t = kBatch * w;
  const std::size_t h = kHidden, i = kIntermediate, d = h / kHeads;
  std::vector<float> x(t * h, 0.01f), qkv(t * 3 * h, 0.01f), wqkv(3 * h * h, 0.01f), scores(w * w),
      ctx(t * h), wo(h * h, 0.01f), att(t * h), wi(i * h, 0.01f), inner(t * i), w2(h * i, 0.01f);
  if (auto blas = mem::encoder::open_blas(); !blas) {
    state.SkipWithError(blas.error().c_str());
    return;
  }
  for (auto _ : state) {
    for (int layer = 0; layer < kLayers; ++layer) {
      mem::encoder::gemm_a_bt(t, 3 * h, h, 1, x.data(), h, wqkv.data(), h, 0, qkv.data(), 3 * h);
      for (std::size_t b = 0; b < kBatch; ++b) {
        for (int head = 0; head < kHeads; ++head) {
          const float* q = qkv.data() + b * w * 3 * h + head * d;
          mem::encoder::gemm_a_bt(w, w, d, 1, q, 3 * h, q + h, 3 * h, 0, scores.data(), w);
          mem::encoder::gemm_a_b(w, d, w, 1, scores.data(), w, q + 2 * h, 3 * h, 0,
                                 ctx.data() + b * w * h + head * d, h);
        }
      }
      mem::encoder::gemm_a_bt(t, h, h, 1, ctx.data(), h, wo.data(), h, 0, att.data(), h);
      mem::encoder::gemm_a_bt(t, i, h, 1, att.data(), h, wi.data(), h, 0, inner.data(), i);
      mem::encoder::gemm_a_bt(t, h, i, 1, inner.data(), i, w2.data(), i, 0, x.data(), h);
    }
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["texts/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncoderGemmFloor)
    ->ArgName("tokens")
    ->Arg(32)
    ->Arg(128)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// numpy's forward pass over the same generated weights, timed inside python (best of
// three batches), on one OpenBLAS thread (threads 1) or numpy's default (threads 0).
void BM_NumpyEmbedBatch(benchmark::State& state) {
  const MiniLm& m = minilm();
  if (!m.error.empty()) return state.SkipWithError(m.error.c_str());
  const std::string threads =
      state.range(1) == 0 ? "" : fmt::format("OPENBLAS_NUM_THREADS={} ", state.range(1));
  const std::string command =
      threads +
      generator_command(m.dir.file("numpy"), fmt::format("--time-batch {}", state.range(0)));
  for (auto _ : state) {
    FILE* out = ::popen(command.c_str(), "r");
    double seconds = 0;
    if (out == nullptr || std::fscanf(out, "%lf", &seconds) != 1 || ::pclose(out) != 0) {
      return state.SkipWithError("numpy's forward pass did not run");
    }
    state.SetIterationTime(seconds);
  }
  state.counters["texts/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NumpyEmbedBatch)
    ->ArgNames({"tokens", "threads"})
    ->Args({32, 1})
    ->Args({128, 1})
    ->Args({32, 0})
    ->Args({128, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// load_embedder over the 90 MB held in memory: the pipeline digest, the header checks
// and the conversion of every tensor to f32.
void BM_EncoderLoadWeights(benchmark::State& state) {
  const MiniLm& m = minilm();
  if (!m.error.empty()) return state.SkipWithError(m.error.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    mem::ByteBuffer weights = m.weights;
    state.ResumeTiming();
    auto e = mem::load_embedder(m.config, m.tokenizer, std::move(weights), minilm_spec());
    if (!e) state.SkipWithError(e.error().c_str());
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.weights.size()));
}
BENCHMARK(BM_EncoderLoadWeights)->Unit(benchmark::kMillisecond)->UseRealTime();

// One read of the same file from the page cache into memory, as the start-up does.
void BM_EncoderReadWeightsFile(benchmark::State& state) {
  const MiniLm& m = minilm();
  if (!m.error.empty()) return state.SkipWithError(m.error.c_str());
  for (auto _ : state) {
    auto bytes = mcp::read_file_contents(m.weights_path);
    if (!bytes) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.weights.size()));
}
BENCHMARK(BM_EncoderReadWeightsFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
