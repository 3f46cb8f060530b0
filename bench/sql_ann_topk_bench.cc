// The SQL engine's two vector top-k strategies on one table of 100,000 rows of 384-d
// f32 vectors with a filter column of 100 values and one of 1000: the ANN strategy
// (the table's lorix index) against the exact streaming one, and the same searches
// through hnswlib (post-filtered, ef raised until recall 0.95) and FAISS IVF with an id
// selector (nprobe raised until recall 0.95) on the same vectors; then the index build
// from the table against hnswlib's build of the same vectors. Counters: recall@10
// against the exact answer and, for the builds, the peak resident memory (run one build
// per process to read it). ANN_TOPK_BENCH_ROWS changes the row count.
#include <benchmark/benchmark.h>
#include <faiss/IndexFlat.h>
#include <faiss/IndexIVFFlat.h>
#include <faiss/impl/IDSelector.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <set>
#include <thread>

#include "bench/hnsw_peer.h"
#include "bench/sql_bench_databases.h"
#include "keldorn-sql/executor/ann_topk/build_ann_from_table.h"

namespace keldorn::bench {
namespace {

// The variable is read in base 10, and a missing variable gives 100,000 rows. table() calls this
// once, and later code takes the count from AnnTable::rows.
std::size_t env_rows() {
  const char* v = std::getenv("ANN_TOPK_BENCH_ROWS");
  return v != nullptr ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : 100000;
}

// Must equal the width in VECTOR(384) in the CREATE TABLE text, which spells the number out.
constexpr std::size_t kDim = 384;
// Must equal the LIMIT 10 in the SQL text, or recall would compare answers of different lengths.
constexpr std::size_t kK = 10;
constexpr std::size_t kQueries = 40;
constexpr std::size_t kClusters = 64;

// Codes are drawn evenly and independently of the vectors, so with 100,000 rows C100 keeps about
// 1,000 rows (1%) and C1000 about 100 (0.1%).
enum class Filter { C100, C1000 };

// The rows, their unit-length copies for the peers, the queries and their exact answers.
struct AnnTable {
  // A row's number is its identity everywhere: it is the SQL id, the offset i * kDim in both
  // vector arrays, the position in c100 and c1000, and the label the peers return. That lets their
  // answers be compared with truth directly.
  std::size_t rows = 0;
  OurDatabase ours;
  std::vector<float> vectors;  // raw, row-major
  std::vector<float> unit;     // unit length, for the inner-product peers
  std::vector<std::int64_t> c100, c1000;
  std::vector<std::vector<float>> queries;
  std::vector<std::int64_t> query_c100, query_c1000;
  // truth[f][q] holds at most kK row numbers, nearest first, for query q under filter f.
  std::map<Filter, std::vector<std::vector<std::int64_t>>> truth;

  const std::vector<std::int64_t>& codes(Filter f) const {
    return f == Filter::C100 ? c100 : c1000;
  }
  std::int64_t query_code(Filter f, std::size_t q) const {
    return f == Filter::C100 ? query_c100[q] : query_c1000[q];
  }
};

// Scans every row, drops those whose code differs from the query's, and ranks the rest by cosine
// distance in double over the raw vectors. Returns fewer than kK ids when fewer rows match.
std::vector<std::int64_t> exact_top(const AnnTable& t, Filter f, std::size_t q) {
  std::vector<std::pair<double, std::int64_t>> scored;
  const auto& query = t.queries[q];
  double qq = 0;
  for (float v : query) qq += double(v) * v;
  const auto& codes = t.codes(f);
  for (std::size_t i = 0; i < t.rows; ++i) {
    if (codes[i] != t.query_code(f, q)) continue;
    double dot = 0, vv = 0;
    for (std::size_t j = 0; j < kDim; ++j) {
      dot += double(query[j]) * t.vectors[i * kDim + j];
      vv += double(t.vectors[i * kDim + j]) * t.vectors[i * kDim + j];
    }
    scored.emplace_back(1.0 - dot / (std::sqrt(qq) * std::sqrt(vv)), std::int64_t(i));
  }
  // Pairs sort by distance first and then by row number, so equal distances go to the lower id and
  // the answer is repeatable.
  std::sort(scored.begin(), scored.end());
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < std::min(kK, scored.size()); ++i) ids.push_back(scored[i].second);
  return ids;
}

// Builds the shared data on the first call and returns the same object afterwards. The benchmarks
// call it ahead of their timed loops, so the set-up is not counted in their times.
AnnTable& table() {
  static AnnTable* t = [] {
    auto* t = new AnnTable;
    t->rows = env_rows();
    // The fixed seed gives the same data on each run with the same library. Centres, vectors,
    // codes and queries all draw from this one generator, so adding or reordering a draw changes
    // everything after it.
    std::mt19937 gen(2026);
    std::normal_distribution<float> noise(0.0f, 0.35f);
    std::uniform_real_distribution<float> centre(-1.0f, 1.0f);
    std::vector<float> centres(kClusters * kDim);
    for (float& c : centres) c = centre(gen);
    // Appends one vector of kDim floats to `out` without clearing it: a random centre plus noise.
    // Rows and queries share the centres, so queries land near stored rows.
    auto draw = [&](std::vector<float>& out) {
      const std::size_t c = gen() % kClusters;
      for (std::size_t j = 0; j < kDim; ++j) out.push_back(centres[c * kDim + j] + noise(gen));
    };
    t->vectors.reserve(t->rows * kDim);
    for (std::size_t i = 0; i < t->rows; ++i) {
      draw(t->vectors);
      t->c100.push_back(std::int64_t(gen() % 100));
      t->c1000.push_back(std::int64_t(gen() % 1000));
    }
    for (std::size_t q = 0; q < kQueries; ++q) {
      std::vector<float> v;
      draw(v);
      t->queries.push_back(std::move(v));
      t->query_c100.push_back(std::int64_t(gen() % 100));
      t->query_c1000.push_back(std::int64_t(gen() % 1000));
    }
    // For unit vectors the inner product equals the cosine similarity, so the peers' inner-product
    // search ranks rows as the cosine distance in exact_top does.
    t->unit = t->vectors;
    for (std::size_t i = 0; i < t->rows; ++i) {
      double s = 0;
      // The squared length must be complete before the next loop starts overwriting the
      // components.
      for (std::size_t j = 0; j < kDim; ++j)
        s += double(t->unit[i * kDim + j]) * t->unit[i * kDim + j];
      for (std::size_t j = 0; j < kDim; ++j)
        t->unit[i * kDim + j] = float(t->unit[i * kDim + j] / std::sqrt(s));
    }
    t->ours.exec(
        "CREATE TABLE items (id INTEGER PRIMARY KEY, c100 INTEGER, c1000 INTEGER, emb "
        "VECTOR(384))");
    t->ours.seed("items", std::int64_t(t->rows), [&](std::int64_t id) {
      return sql::Row{Value::integer(id), Value::integer(t->c100[id]), Value::integer(t->c1000[id]),
                      Value::vector(std::span<const float>(t->vectors.data() + id * kDim, kDim))};
    });
    // Created only after the rows are in, because seed() writes straight to the table's tree and
    // needs a table with no secondary index.
    t->ours.exec(
        "CREATE INDEX items_emb ON items USING ann (emb) WITH (metric = 'cosine', filters = "
        "'c100,c1000')");
    for (Filter f : {Filter::C100, Filter::C1000}) {
      for (std::size_t q = 0; q < kQueries; ++q) t->truth[f].push_back(exact_top(*t, f, q));
    }
    return t;
  }();
  return *t;
}

// The share of the true ids that were found: 9 of 10 gives 0.9, and 7 of 7 gives 1.0 when only
// seven rows match. An empty truth counts as full recall, which also avoids dividing by zero.
double recall_of(const std::vector<std::int64_t>& truth, const std::vector<std::int64_t>& got) {
  if (truth.empty()) return 1.0;
  std::set<std::int64_t> want(truth.begin(), truth.end());
  std::size_t hit = 0;
  for (auto id : got) hit += want.contains(id);
  return double(hit) / double(truth.size());
}

const char* column(Filter f) {
  return f == Filter::C100 ? "c100" : "c1000";
}

// Our two strategies: `exact` writes the filter so the index cannot serve it.
void BM_SqlVectorTopK(benchmark::State& state, Filter f, bool exact) {
  AnnTable& t = table();
  // For C100 the condition reads "c100 = $2", or "c100 + 0 = $2" when `exact` is set. Both select
  // the same rows, so one truth serves both.
  const std::string sql =
      fmt::format("SELECT id FROM items WHERE {}{} = $2 ORDER BY emb <=> $1 LIMIT 10", column(f),
                  exact ? " + 0" : "");
  auto run = [&](std::size_t q) {
    std::vector<Value> params = {Value::vector(t.queries[q]), Value::integer(t.query_code(f, q))};
    auto result = t.ours.conn->query(sql, params);
    if (!result) {
      fmt::print(stderr, "{}: {}\n", sql, result.error().message());
      std::abort();
    }
    std::vector<std::int64_t> ids;
    for (const auto& row : result->rows) ids.push_back(row[0].as_integer());
    return ids;
  };
  double recall = 0;
  // Recall is taken over every query once before timing starts, so its cost stays out of the
  // figure.
  for (std::size_t q = 0; q < kQueries; ++q) recall += recall_of(t.truth[f][q], run(q));
  std::size_t q = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(run(q));
    // Cycling through the queries makes the reported time an average over them rather than the
    // cost of one.
    q = (q + 1) % kQueries;
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
  state.counters["recall"] = recall / double(kQueries);
}

// --- hnswlib, post-filtered ---------------------------------------------------------------

struct Hnsw {
  std::unique_ptr<HnswPeer> index;
};

Hnsw build_hnsw(const AnnTable& t) {
  Hnsw h;
  h.index = std::make_unique<HnswPeer>(HnswPeer::Space::InnerProduct, kDim, t.rows, 16, 200);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  // hardware_concurrency() may return 0 when the count is unknown, so at least one worker is
  // started.
  for (unsigned w = 0; w < std::max(1u, std::thread::hardware_concurrency()); ++w) {
    pool.emplace_back([&] {
      // Each next++ hands out a row number no other worker gets, so every row is added exactly
      // once, under its own number as label.
      for (std::size_t i = next++; i < t.rows; i = next++)
        h.index->add(t.unit.data() + i * kDim, i);
    });
  }
  // The workers use `h`, `next` and `t` by reference, so all must finish before this function
  // returns.
  for (auto& th : pool) th.join();
  return h;
}

Hnsw& hnsw() {
  static Hnsw h = build_hnsw(table());
  return h;
}

// The filter is applied after the search, so `ef` must be large enough for matches to survive it.
// With the 1% filter, ef = 512 leaves about 5 matches on average and ef = 1024 about 10.
std::vector<std::int64_t> hnsw_search(Hnsw& h, const AnnTable& t, Filter f, std::size_t q,
                                      std::size_t ef) {
  std::vector<float> query = t.queries[q];
  double s = 0;
  for (float v : query) s += double(v) * v;
  for (float& v : query) v = float(v / std::sqrt(s));
  h.index->set_ef(ef);
  // Asks for `ef` neighbours rather than kK, since most of them will be dropped by the filter.
  const auto found = h.index->search(query.data(), ef);
  std::vector<std::pair<float, std::int64_t>> kept;
  const auto& codes = t.codes(f);
  for (const auto& [distance, label] : found) {
    if (codes[label] == t.query_code(f, q)) kept.emplace_back(distance, std::int64_t(label));
  }
  std::sort(kept.begin(), kept.end());
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < std::min(kK, kept.size()); ++i) ids.push_back(kept[i].second);
  return ids;
}

void BM_HnswPostFiltered(benchmark::State& state, Filter f) {
  AnnTable& t = table();
  Hnsw& h = hnsw();
  std::size_t ef = 16;
  double recall = 0;
  // The break comes before the doubling, so `ef` and `recall` still belong together afterwards.
  // With 100,000 rows the last value tried is 131072, and the recall reported there may be under
  // 0.95.
  for (;; ef *= 2) {
    recall = 0;
    for (std::size_t q = 0; q < kQueries; ++q)
      recall += recall_of(t.truth[f][q], hnsw_search(h, t, f, q, ef));
    recall /= double(kQueries);
    if (recall >= 0.95 || ef >= t.rows) break;
  }
  std::size_t q = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hnsw_search(h, t, f, q, ef));
    q = (q + 1) % kQueries;
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
  state.counters["recall"] = recall;
  state.counters["ef"] = double(ef);
}

// --- FAISS IVF with an id selector ---------------------------------------------------------

struct Ivf {
  // The index keeps a plain pointer to the quantizer. Declared first, the quantizer is destroyed
  // last, and moving the struct leaves its address unchanged.
  std::unique_ptr<faiss::IndexFlatIP> quantizer;
  std::unique_ptr<faiss::IndexIVFFlat> index;
};

Ivf& ivf() {
  static Ivf v = [] {
    const AnnTable& t = table();
    Ivf v;
    v.quantizer = std::make_unique<faiss::IndexFlatIP>(kDim);
    v.index = std::make_unique<faiss::IndexIVFFlat>(v.quantizer.get(), kDim, 256,
                                                    faiss::METRIC_INNER_PRODUCT);
    // Training must come before add(). Rows are random draws, so the first 20,000 are a fair
    // sample of the whole.
    v.index->train(faiss::Index::idx_t(std::min<std::size_t>(t.rows, 20000)), t.unit.data());
    // add() numbers vectors from 0 in order, so FAISS labels equal row numbers.
    v.index->add(faiss::Index::idx_t(t.rows), t.unit.data());
    return v;
  }();
  return v;
}

std::vector<std::int64_t> ivf_search(Ivf& v, const AnnTable& t, Filter f, std::size_t q,
                                     std::size_t nprobe, const std::vector<std::uint8_t>& bitmap) {
  std::vector<float> query = t.queries[q];
  double s = 0;
  for (float x : query) s += double(x) * x;
  for (float& x : query) x = float(x / std::sqrt(s));
  // The size is in bytes, and the selector tests bit i % 8 of byte i / 8, the layout
  // BM_FaissIvfSelector writes. `params` holds only a pointer to it, so it must live until the
  // search returns.
  faiss::IDSelectorBitmap selector(bitmap.size(), bitmap.data());
  faiss::SearchParametersIVF params;
  params.sel = &selector;
  params.nprobe = nprobe;
  std::vector<float> distances(kK);
  std::vector<faiss::Index::idx_t> labels(kK, -1);
  v.index->search(1, query.data(), kK, distances.data(), labels.data(), &params);
  std::vector<std::int64_t> ids;
  for (auto label : labels) {
    // FAISS fills unused result slots with -1 when the probed lists hold fewer than kK selected
    // rows.
    if (label >= 0) ids.push_back(label);
  }
  (void)f;
  return ids;
}

void BM_FaissIvfSelector(benchmark::State& state, Filter f) {
  AnnTable& t = table();
  Ivf& v = ivf();
  // One bitmap per query is prepared here, so the timed loop measures the search without the cost
  // of evaluating the filter.
  std::vector<std::vector<std::uint8_t>> bitmaps(kQueries);
  const auto& codes = t.codes(f);
  for (std::size_t q = 0; q < kQueries; ++q) {
    // Rounds up to whole bytes: 100,000 rows take 12,500 bytes and 100,001 take 12,501.
    bitmaps[q].assign((t.rows + 7) / 8, 0);
    for (std::size_t i = 0; i < t.rows; ++i) {
      // Row 13, for example, sets bit 5 of byte 1.
      if (codes[i] == t.query_code(f, q)) bitmaps[q][i / 8] |= std::uint8_t(1u << (i % 8));
    }
  }
  std::size_t nprobe = 1;
  double recall = 0;
  for (;; nprobe *= 2) {
    recall = 0;
    for (std::size_t q = 0; q < kQueries; ++q) {
      recall += recall_of(t.truth[f][q], ivf_search(v, t, f, q, nprobe, bitmaps[q]));
    }
    recall /= double(kQueries);
    // 256 is the number of lists given to the index in ivf(), so at that value every list is
    // scanned and raising it further could gain nothing.
    if (recall >= 0.95 || nprobe >= 256) break;
  }
  std::size_t q = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ivf_search(v, t, f, q, nprobe, bitmaps[q]));
    q = (q + 1) % kQueries;
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
  state.counters["recall"] = recall;
  state.counters["nprobe"] = double(nprobe);
}

// --- builds --------------------------------------------------------------------------------

void peak_rss(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in kilobytes, so 2,097,152 becomes 2048 MB. It is the high-water mark
  // of the whole process, so it includes what table() allocated and never falls between
  // benchmarks.
  state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
}

void BM_AnnBuildFromTable(benchmark::State& state) {
  AnnTable& t = table();
  const sql::TableSchema* schema = sql::get_table(t.ours.conn->catalog(), "items");
  // 3 is the zero-based place of emb in the CREATE TABLE, and 1 and 2 those of c100 and c1000, so
  // a change to the column order must be repeated here.
  const vector::AnnIndexDescriptor descriptor{3, {1, 2}, kDim, 2};
  for (auto _ : state) {
    txn::ReadTxn snapshot = t.ours.db->begin_read();
    auto entry = sql::build_ann_from_table(snapshot, *schema, descriptor, 1);
    // Both a failed build and an empty result stop the run.
    if (!entry || !*entry) std::abort();
    benchmark::DoNotOptimize(entry);
  }
  peak_rss(state);
}

void BM_HnswBuild(benchmark::State& state) {
  AnnTable& t = table();
  // The index is a temporary, so freeing it falls inside the timed iteration too.
  for (auto _ : state) benchmark::DoNotOptimize(build_hnsw(t).index);
  peak_rss(state);
}

BENCHMARK_CAPTURE(BM_SqlVectorTopK, AnnTopK_1pct, Filter::C100, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SqlVectorTopK, VectorTopK_1pct, Filter::C100, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SqlVectorTopK, AnnTopK_0_1pct, Filter::C1000, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SqlVectorTopK, VectorTopK_0_1pct, Filter::C1000, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HnswPostFiltered, 1pct, Filter::C100)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HnswPostFiltered, 0_1pct, Filter::C1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FaissIvfSelector, 1pct, Filter::C100)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FaissIvfSelector, 0_1pct, Filter::C1000)->Unit(benchmark::kMicrosecond);
// One iteration is fixed for the builds, instead of letting the library choose a count.
BENCHMARK(BM_AnnBuildFromTable)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HnswBuild)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace keldorn::bench
