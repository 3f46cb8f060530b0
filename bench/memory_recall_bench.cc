// Recall with k = 5 over regions of the mock embedder at dimension 384, plaintext and
// encrypted, warm, with p50 and p99 latency beside the mean; against its floor, the same
// query's SQL ANN top-k alone (the candidate query the plaintext stage sends), also over
// smaller candidate pools; and the encrypted cold start, a rebuild of the sealed index
// from the region's rows, against building a lorix index of the same vectors, the load
// of the stored segment instead of that rebuild, and the recall right after a forget (a
// rebuild); and recall where part of a region of 40,001 is superseded, by one atom or by
// one atom each, and half of regions of 80,001 and 160,001 by one atom, beside the same
// region before the edges, with the bytes one recall holds of its budget. Sizes:
// MEMORY_RECALL_BENCH_ATOMS overrides the atoms of the arguments.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/temp_dir.h"
#include "keldorn-mem/engine/region_open.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/keys/pending_atom_slots.h"
#include "keldorn-mem/models/mock_embedder.h"
#include "keldorn-mem/open/open_engine.h"
#include "keldorn-mem/plaintext/recall_candidate_query.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/recall/recall.h"
#include "keldorn-mem/sealed/deferred_segment_writes.h"
#include "keldorn-mem/sealed/sealed_ann_entry.h"
#include "keldorn-mem/sealed/segment_key_records.h"
#include "keldorn-mem/sealed/write_generation.h"
#include "keldorn-mem/writes/atom_writes.h"
#include "keldorn-mem/writes/forget.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn-vector/ann_index.h"
#include "keldorn/database_builder.h"

namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace memory_recall_bench {

using namespace keldorn;
using namespace keldorn::mem;

constexpr std::uint16_t kDim = 384;
constexpr std::uint64_t kK = 5;
constexpr std::size_t kVocabulary = 5000;
constexpr std::size_t kWordsPerAtom = 12;
constexpr std::size_t kBatch = 5000;

std::string word(std::size_t i) {
  return "w" + std::to_string(i);
}

// A database with one region of each kind holding the same `atoms` atoms of random words.
struct RecallRegions {
  bench::TempDir dir;
  std::shared_ptr<Database> db;
  std::shared_ptr<MemoryEngine> engine;
  std::shared_ptr<const Embedder> embedder =
      std::make_shared<MockEmbedder>(kDim, DistanceMetric::Cosine);
  std::vector<std::string> queries;
  std::vector<std::vector<float>> vectors;  // the atoms' embeddings, for the lorix floor

  explicit RecallRegions(std::size_t atoms) {
    DatabaseBuilder builder(dir.file("recall.db"));
    builder.options().argon2_preset = 0;
    builder.options().audit_enabled = false;
    builder.options().region_keys = true;
    builder.options().cache_size = 65536;
    builder.set_passphrase("bench");
    db = *std::move(builder).create_database();
    engine = *open_engine(db);
    if (!open_plaintext_region(*engine, "plain", embedder)) std::abort();
    if (!open_encrypted_region(*engine, "sealed", embedder)) std::abort();
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::size_t> pick(0, kVocabulary - 1);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < atoms; ++i) {
      std::string text;
      for (std::size_t w = 0; w < kWordsPerAtom; ++w) text += word(pick(random)) + " ";
      texts.push_back(std::move(text));
    }
    for (const char* name : {"plain", "sealed"}) {
      for (std::size_t begin = 0; begin < atoms; begin += kBatch) {
        std::vector<AtomInput> batch;
        for (std::size_t i = begin; i < std::min(atoms, begin + kBatch); ++i) {
          AtomInput input;
          input.text = texts[i];
          input.kind = "fact";
          input.payload = sql::JsonTree::object();
          input.importance = 0.5f;
          batch.push_back(std::move(input));
        }
        write(name, std::move(batch));
      }
    }
    for (const std::string& text : texts) {
      const std::string_view one[] = {text};
      vectors.push_back((*embedder->embed_passages(one)).front());
    }
    for (int q = 0; q < 64; ++q) queries.push_back(word(pick(random)) + " " + word(pick(random)));
  }

  void write(std::string_view name, std::vector<AtomInput> atoms) {
    const Region region = *lookup_region(*engine, name);
    auto vectors = *embed_passages(name, region, atoms, nullptr);
    DatabaseHandle session = engine->lock_session();
    auto conn = *sql::Connection::open(*db);
    if (!conn->execute_sql("BEGIN")) std::abort();
    PendingAtomSlots pending(&session);
    auto ids = track(pending, write_live_batch(*db, *conn, region, std::move(atoms),
                                               std::move(vectors), pending, nullptr));
    if (!ids || !conn->execute_sql("COMMIT")) std::abort();
    bump_write_generation(*engine, region);
    for (std::int64_t id : *ids) raise_max_atom_id(region, id);
  }
};

RecallRegions& regions_of(std::size_t atoms) {
  static std::map<std::size_t, std::unique_ptr<RecallRegions>> made;
  auto& slot = made[atoms];
  if (!slot) slot = std::make_unique<RecallRegions>(atoms);
  return *slot;
}

std::size_t atoms_for(const benchmark::State& state) {
  if (const char* v = std::getenv("MEMORY_RECALL_BENCH_ATOMS"); v != nullptr) {
    return static_cast<std::size_t>(std::strtoull(v, nullptr, 10));
  }
  return static_cast<std::size_t>(state.range(0));
}

double micros_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void recall_in(benchmark::State& state, RecallRegions& regions, std::string_view name) {
  RecallControls controls;
  controls.record_access = false;
  // Warm: the encrypted region's index is built before the timed loop.
  (void)recall(*regions.engine, name, RecallRequest::for_query(regions.queries[0], kK), controls,
               nullptr);
  std::vector<double> micros;
  std::size_t q = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto hits = recall(*regions.engine, name,
                       RecallRequest::for_query(regions.queries[q++ % regions.queries.size()], kK),
                       controls, nullptr);
    micros.push_back(micros_since(start));
    if (!hits) state.SkipWithError(hits.error().message().c_str());
    benchmark::DoNotOptimize(hits);
  }
  report_percentiles(state, micros);
  // What one recall holds of a request's engine budget, untimed.
  ReadLimitScope request;
  const std::uint64_t before = request.engine_budget()->remaining();
  (void)recall(*regions.engine, name, RecallRequest::for_query(regions.queries[0], kK), controls,
               nullptr);
  state.counters["held_bytes"] = static_cast<double>(before - request.engine_budget()->remaining());
}

void recall_region(benchmark::State& state, std::string_view name) {
  recall_in(state, regions_of(atoms_for(state)), name);
}

// Regions of their own for the superseded rows, whose edges change from row to row.
RecallRegions& superseded_regions_of(std::size_t atoms) {
  static std::map<std::size_t, std::unique_ptr<RecallRegions>> made;
  auto& slot = made[atoms];
  if (!slot) slot = std::make_unique<RecallRegions>(atoms);
  return *slot;
}

// Replaces every edge with the supersedes edges of `shape` over the region's atoms in
// id order: 0 none, 1 a quarter of them (every fourth) superseded by the last atom, 2
// half (every second) by the last atom, 3 half, each by the atom after it.
void supersede(RecallRegions& regions, std::string_view name, std::int64_t shape) {
  const Region region = *lookup_region(*regions.engine, name);
  auto conn = *sql::Connection::open(*regions.db);
  std::vector<std::int64_t> ids;
  const sql::Value region_id[] = {sql::Value::integer(region.region_id)};
  auto rows = conn->query(
      fmt::format("SELECT id FROM {} WHERE region_id = $1 ORDER BY id", region.atoms_table),
      region_id);
  if (!rows) std::abort();
  for (const sql::Row& row : rows->rows) ids.push_back(row[0].as_integer());
  std::vector<std::pair<std::int64_t, std::int64_t>> edges;
  const std::size_t step = shape == 1 ? 4 : 2;
  for (std::size_t i = 0; shape != 0 && i + 1 < ids.size(); i += step) {
    edges.emplace_back(shape == 3 ? ids[i + 1] : ids.back(), ids[i]);
  }
  auto run = [&](const std::string& text) {
    if (auto done = conn->execute_sql(text); !done) {
      std::fprintf(stderr, "%s: %s\n", text.substr(0, 80).c_str(), done.error().message().c_str());
      std::abort();
    }
  };
  run("BEGIN");
  run("DELETE FROM memory_edges");
  for (std::size_t at = 0; at < edges.size(); at += 1000) {
    std::string values;
    for (std::size_t i = at; i < std::min(edges.size(), at + 1000); ++i) {
      values += fmt::format("{}({}, {}, 'supersedes')", i > at ? ", " : "", edges[i].first,
                            edges[i].second);
    }
    run("INSERT INTO memory_edges (src_id, dst_id, kind) VALUES " + values);
  }
  run("COMMIT");
}

// Recall over a region part of whose atoms other atoms supersede (the second argument,
// as `supersede` takes it), beside the same recall before any edge (shape 0).
void recall_superseded(benchmark::State& state, std::string_view name) {
  RecallRegions& regions = superseded_regions_of(atoms_for(state));
  supersede(regions, name, state.range(1));
  recall_in(state, regions, name);
  state.counters["superseded"] = static_cast<double>(
      state.range(1) == 0 ? 0 : atoms_for(state) / (state.range(1) == 1 ? 4 : 2));
}

void BM_RecallPlaintextSuperseded(benchmark::State& state) {
  recall_superseded(state, "plain");
}
void BM_RecallEncryptedSuperseded(benchmark::State& state) {
  recall_superseded(state, "sealed");
}

void BM_RecallPlaintext(benchmark::State& state) {
  recall_region(state, "plain");
}
void BM_RecallEncrypted(benchmark::State& state) {
  recall_region(state, "sealed");
}

// The plaintext stage's candidate query alone, with the query's embedding, asking for
// `pool` candidates (0: as many as the stage asks for).
void candidate_query(benchmark::State& state, std::uint64_t pool) {
  RecallRegions& regions = regions_of(atoms_for(state));
  const Region region = *lookup_region(*regions.engine, "plain");
  auto conn = *sql::Connection::open(*regions.db);
  auto candidates = [&](std::string_view query) {
    const std::string_view texts[] = {query};
    auto vector = (*regions.embedder->embed_queries(texts)).front();
    CandidateQueryInput input;
    input.atoms_table = region.atoms_table;
    input.query_vector = vector;
    input.region_id = region.region_id;
    input.k = kK;
    input.now = now_micros();
    SqlStatement statement = plaintext_candidate_query(input);
    if (pool != 0) {
      statement.text.resize(statement.text.rfind("LIMIT "));
      statement.text += "LIMIT " + std::to_string(pool);
    }
    return conn->query(statement.text, statement.parameters);
  };
  // Warm, as the recall rows are: the statement compiled and the table's pages cached,
  // which the encrypted rows' reads may have pushed out.
  (void)candidates(regions.queries[0]);
  std::vector<double> micros;
  std::size_t q = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto rows = candidates(regions.queries[q++ % regions.queries.size()]);
    micros.push_back(micros_since(start));
    if (!rows) state.SkipWithError(rows.error().message().c_str());
    benchmark::DoNotOptimize(rows);
  }
  report_percentiles(state, micros);
}

// The floor: the candidate query the plaintext stage sends.
void BM_RecallSqlAnnTopK(benchmark::State& state) {
  candidate_query(state, 0);
}
// The same query over smaller candidate pools, where reading the candidates on several
// threads starts to pay or not.
void BM_RecallSqlAnnTopKPool(benchmark::State& state) {
  candidate_query(state, static_cast<std::uint64_t>(state.range(1)));
}

// Cold start: the first recall after the cache is emptied and the stored segment dropped
// rebuilds the sealed index from the rows (the segment is written again after the
// answer, untimed here). With the segment kept it would load it instead, which the next
// row times.
void BM_RecallEncryptedColdStart(benchmark::State& state) {
  RecallRegions& regions = regions_of(atoms_for(state));
  const Region region = *lookup_region(*regions.engine, "sealed");
  RecallControls controls;
  controls.record_access = false;
  for (auto _ : state) {
    state.PauseTiming();
    (void)region.sealed_cache->take();
    {
      DatabaseHandle session = regions.engine->lock_session(/*with_write_lock=*/true);
      auto conn = *sql::Connection::open(*regions.db);
      if (auto dropped =
              drop_sealed_ann_segment(session, *conn, region.region_id, region.atoms_table);
          !dropped) {
        state.SkipWithError(dropped.error().message().c_str());
        break;
      }
    }
    state.ResumeTiming();
    auto hits = recall(*regions.engine, "sealed", RecallRequest::for_query(regions.queries[0], kK),
                       controls, nullptr);
    if (!hits) state.SkipWithError(hits.error().message().c_str());
  }
}

// The first recall after the cache is emptied when the region's sealed segment is stored
// (the first rebuild wrote it): the segment is loaded instead of rebuilt.
void BM_RecallEncryptedSegmentLoad(benchmark::State& state) {
  RecallRegions& regions = regions_of(atoms_for(state));
  const Region region = *lookup_region(*regions.engine, "sealed");
  RecallControls controls;
  controls.record_access = false;
  (void)recall(*regions.engine, "sealed", RecallRequest::for_query(regions.queries[0], kK),
               controls, nullptr);
  (void)write_deferred_segments(*regions.engine);
  for (auto _ : state) {
    state.PauseTiming();
    (void)region.sealed_cache->take();
    state.ResumeTiming();
    auto hits = recall(*regions.engine, "sealed", RecallRequest::for_query(regions.queries[0], kK),
                       controls, nullptr);
    if (!hits) state.SkipWithError(hits.error().message().c_str());
  }
  const auto* entry = dynamic_cast<const SealedAnnEntry*>(region.sealed_cache->state.get());
  state.counters["loaded"] = entry != nullptr && entry->loaded_from_segment ? 1 : 0;
}

// The recall right after a forget of one atom, which empties the cache and drops the
// segment: a rebuild from the rows (the segment is written again after the answer).
void BM_RecallEncryptedAfterForget(benchmark::State& state) {
  RecallRegions& regions = regions_of(atoms_for(state));
  RecallControls controls;
  controls.record_access = false;
  std::int64_t next = 1;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t one[] = {next++};
    if (auto forgotten = forget(*regions.engine, "sealed", one, false, nullptr); !forgotten) {
      state.SkipWithError(forgotten.error().message().c_str());
      break;
    }
    state.ResumeTiming();
    auto hits = recall(*regions.engine, "sealed", RecallRequest::for_query(regions.queries[0], kK),
                       controls, nullptr);
    if (!hits) state.SkipWithError(hits.error().message().c_str());
  }
}

// What the rebuild is measured against: a lorix build of the same vectors.
void BM_LorixBuildOfTheSameVectors(benchmark::State& state) {
  RecallRegions& regions = regions_of(atoms_for(state));
  for (auto _ : state) {
    std::vector<vector::AnnRow> rows;
    rows.reserve(regions.vectors.size());
    for (std::size_t i = 0; i < regions.vectors.size(); ++i) {
      vector::AnnRow row;
      row.vector.assign(regions.vectors[i].begin(), regions.vectors[i].end());
      row.row_id = i + 1;
      row.attrs = {0};
      rows.push_back(std::move(row));
    }
    auto index =
        vector::build_ann_index(std::move(rows), 1, lorix_metric(EmbeddingMetric::Cosine), kDim);
    if (!index) state.SkipWithError(index.error().display().c_str());
    benchmark::DoNotOptimize(index);
  }
}

BENCHMARK(BM_RecallPlaintext)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecallEncrypted)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecallPlaintextSuperseded)
    ->ArgsProduct({{40001}, {0, 1, 2, 3}})
    ->ArgsProduct({{80001, 160001}, {0, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecallEncryptedSuperseded)
    ->ArgsProduct({{40001}, {0, 1, 2, 3}})
    ->ArgsProduct({{80001, 160001}, {0, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecallSqlAnnTopK)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecallSqlAnnTopKPool)
    ->ArgsProduct({{100000}, {64, 128, 256, 512, 1024}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecallEncryptedColdStart)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecallEncryptedSegmentLoad)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecallEncryptedAfterForget)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LorixBuildOfTheSameVectors)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace memory_recall_bench
}  // namespace
