// The filtered vector index against hnswlib (post-filtered, over-fetching) and FAISS
// (HNSW with an id-selector bitmap, and the flat index with the selector as the exact
// baseline) on the same points, queries and filters. Each search benchmark reports
// recall@10 against the flat index and single-thread queries per second; the build
// benchmarks report wall time on 8 and 2 threads and the process's peak RSS. Beside the
// dense normal and clustered points, one cell of bag-of-words points (twelve words of a
// 5000-word vocabulary counted in hashed buckets, as the mock embedder makes them): mostly
// zeros, with distances that tie in plateaus, built by lorix and by hnswlib.
//
// Sizes come from the environment so that CI runs a small smoke version:
//   LORIX_BENCH_POINTS (default 10000), LORIX_BENCH_DIM (384), LORIX_BENCH_QUERIES (200).
#include <benchmark/benchmark.h>
#include <faiss/IndexFlat.h>
#include <faiss/IndexHNSW.h>
#include <faiss/impl/IDSelector.h>
#include <omp.h>
#include <sys/resource.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/hnsw_peer.h"
#include "lorix-ann/build_index.h"
#include "lorix-ann/filtered_search.h"

namespace {

namespace lx = keldorn::lorix_ann;
using keldorn::bench::HnswPeer;

// This is both the number of neighbours each search asks for and the fixed divisor in recall_of,
// so a changed value alters the meaning of every recall figure.
constexpr std::size_t kK = 10;
// One code stands for 0.1 percent of the points, which makes that the finest selectivity
// filter_codes can express.
constexpr std::uint32_t kCodes = 1000;

// The fallback applies only when the variable is unset; a variable that is set is parsed as a
// base-ten number.
std::size_t env_size(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : fallback;
}

// These sizes are read once during static initialization, above kRegistered in the same source, so
// they are set before registration. The caches below do not have the sizes in their keys, which
// holds only because the values never change during a run.
const std::size_t kPoints = env_size("LORIX_BENCH_POINTS", 10000);
const std::size_t kDim = env_size("LORIX_BENCH_DIM", 384);
const std::size_t kQueries = env_size("LORIX_BENCH_QUERIES", 200);

enum class Data { Normal, Clustered, Sparse };
// For Cosine the rows are scaled to unit length in dataset(). FAISS and hnswlib then use plain
// inner product, which equals cosine on unit vectors, while lorix is given its own cosine setting.
enum class Metric { L2, Cosine };

// Points and queries are row-major with kDim floats per row, so row i starts at i * kDim. Entry i
// of codes belongs to point row i, and that row number is the id used in the bitmaps, the truth
// lists and the recall count.
struct Dataset {
  std::vector<float> points;  // unit rows for Cosine
  std::vector<float> queries;
  std::vector<std::uint32_t> codes;  // one attribute, each code on n / 1000 points
};

// Scales each kDim-long row in place; the vector's length must be a multiple of kDim. A row
// starting (3, 4) with zeros after it has sum 25 and norm 5, and becomes (0.6, 0.8).
void normalize(std::vector<float>& v) {
  for (std::size_t s = 0; s < v.size(); s += kDim) {
    double sum = 0;
    for (std::size_t j = 0; j < kDim; ++j) sum += double(v[s + j]) * v[s + j];
    const double norm = std::sqrt(sum);
    // An all-zero row is left as it is, since dividing by its norm would fill it with NaN.
    if (norm > 0) {
      for (std::size_t j = 0; j < kDim; ++j) v[s + j] = float(v[s + j] / norm);
    }
  }
}

// Rows of word counts: each of 5000 words has its bucket, each row counts twelve draws.
std::vector<float> bag_of_words(std::size_t count, std::mt19937& gen) {
  // The word-to-bucket table is static and has its own generator, so points and queries share one
  // vocabulary and building the table does not advance the caller's gen. With 384 buckets about 13
  // words land in each, so different words can count in the same place.
  static const std::vector<std::size_t> buckets = [] {
    std::mt19937 words(3);
    std::vector<std::size_t> b(5000);
    for (auto& x : b) x = words() % kDim;
    return b;
  }();
  std::vector<float> out(count * kDim, 0.0f);
  for (std::size_t i = 0; i < count; ++i) {
    // A bucket hit twice holds 2.0, so a row sums to 12 before any normalization and has at most
    // twelve non-zero entries.
    for (int w = 0; w < 12; ++w) out[i * kDim + buckets[gen() % buckets.size()]] += 1.0f;
  }
  return out;
}

// Builds a dataset on first request and returns the cached one afterwards. References into a
// std::map stay valid when other entries are added, so callers may hold several datasets at once.
const Dataset& dataset(Data data, Metric metric) {
  static std::map<std::pair<Data, Metric>, Dataset> cache;
  auto [it, fresh] = cache.try_emplace({data, metric});
  if (!fresh) return it->second;
  Dataset& d = it->second;
  // The seed depends on the data kind and not on the metric, so the clustered cosine rows are the
  // clustered L2 rows after scaling. Everything below draws from this one generator in sequence:
  // reordering the draws, or changing the number of points, changes the queries and codes that
  // follow.
  std::mt19937 gen(data == Data::Normal ? 1 : data == Data::Clustered ? 2 : 4);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  // The hundred centers are drawn for each data kind, even those that do not read them. Skipping
  // them would shift the generator and change the generated rows.
  std::vector<float> centers(100 * kDim);
  for (auto& c : centers) c = normal(gen);
  // Points and queries go through the same lambda and the same centers, so clustered queries fall
  // near clusters that contain points. The center index is drawn for Normal rows too, where it
  // goes unused.
  auto draw = [&](std::size_t count) {
    std::vector<float> out(count * kDim);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t center = gen() % 100;
      for (std::size_t j = 0; j < kDim; ++j) {
        out[i * kDim + j] =
            data == Data::Normal ? normal(gen) : centers[center * kDim + j] + 0.3f * normal(gen);
      }
    }
    return out;
  };
  d.points = data == Data::Sparse ? bag_of_words(kPoints, gen) : draw(kPoints);
  d.queries = data == Data::Sparse ? bag_of_words(kQueries, gen) : draw(kQueries);
  if (metric == Metric::Cosine) {
    normalize(d.points);
    normalize(d.queries);
  }
  d.codes.resize(kPoints);
  // Cycling through the codes gives equal shares: 10000 points put exactly 10 on each code.
  for (std::size_t i = 0; i < kPoints; ++i) d.codes[i] = static_cast<std::uint32_t>(i % kCodes);
  // The shuffle breaks the link between a point's code and its row number, which is also the order
  // in which points are handed to the indexes.
  std::shuffle(d.codes.begin(), d.codes.end(), gen);
  return d;
}

// Percent of points a filter keeps: 100 is no clause, else 100 / 10 / 1 codes of 1000.
const double kSelectivities[] = {100.0, 10.0, 1.0, 0.1};

// Picks a run of consecutive codes whose start depends on the query, wrapping at 1000. At 10
// percent, query 5 starts at 1945 % 1000 = 945 and takes 945 to 999 followed by 0 to 44. An empty
// result means no filter, not a filter that matches nothing.
std::vector<std::uint32_t> filter_codes(double percent, std::size_t query) {
  if (percent >= 100.0) return {};
  // Rounding matters because the percentages are floating point: a product a hair below 1 at 0.1
  // percent would truncate to no codes, which callers read as unfiltered.
  const auto count = static_cast<std::uint32_t>(std::lround(kCodes * percent / 100.0));
  std::vector<std::uint32_t> codes(count);
  // 389 shares no factor with 1000, so a thousand consecutive queries get a thousand different
  // starting codes.
  const auto start = static_cast<std::uint32_t>((query * 389) % kCodes);
  for (std::uint32_t i = 0; i < count; ++i) codes[i] = (start + i) % kCodes;
  // A run that wrapped is out of order at this point; sorting moves its low codes, such as 0 to
  // 44, to the front.
  std::sort(codes.begin(), codes.end());
  return codes;
}

// Turns a code list into one bit per point, going through a per-code table so that each point
// costs one lookup however many codes are selected. An empty list switches every code on, matching
// the convention of filter_codes.
std::vector<std::uint8_t> allowed_bitmap(const Dataset& d,
                                         const std::vector<std::uint32_t>& codes) {
  std::vector<std::uint8_t> code_on(kCodes, codes.empty() ? 1 : 0);
  for (const auto c : codes) code_on[c] = 1;
  // Rounds up to whole bytes, so 10001 points take 1251 bytes and the last point still has a
  // place.
  std::vector<std::uint8_t> bitmap((kPoints + 7) / 8, 0);
  for (std::size_t i = 0; i < kPoints; ++i) {
    // Point 10 sets bit 2 of byte 1. This low-bit-first order is what faiss::IDSelectorBitmap
    // reads, and allowed() must use the same one.
    if (code_on[d.codes[i]]) bitmap[i / 8] |= std::uint8_t(1u << (i % 8));
  }
  return bitmap;
}

bool allowed(const std::vector<std::uint8_t>& bitmap, std::size_t id) {
  return (bitmap[id / 8] >> (id % 8)) & 1;
}

faiss::MetricType faiss_metric(Metric m) {
  return m == Metric::L2 ? faiss::METRIC_L2 : faiss::METRIC_INNER_PRODUCT;
}

// Per query: the filter bitmap and the exact top 10 from the flat index with the selector.
struct Workload {
  std::vector<std::vector<std::uint8_t>> bitmaps;
  std::vector<std::vector<std::int64_t>> truth;
};

// Computes the exact answers once per data, metric and selectivity, and every search benchmark
// with that combination shares them. The percentage is compared exactly as a map key, which works
// because callers pass the same constants. The flat index is dropped on return; only bitmaps and
// truth are kept.
const Workload& workload(Data data, Metric metric, double percent) {
  static std::map<std::tuple<Data, Metric, double>, Workload> cache;
  auto [it, fresh] = cache.try_emplace({data, metric, percent});
  if (!fresh) return it->second;
  const auto& d = dataset(data, metric);
  faiss::IndexFlat flat(static_cast<faiss::Index::idx_t>(kDim), faiss_metric(metric));
  flat.add(static_cast<faiss::Index::idx_t>(kPoints), d.points.data());
  for (std::size_t q = 0; q < kQueries; ++q) {
    auto bitmap = allowed_bitmap(d, filter_codes(percent, q));
    faiss::IDSelectorBitmap selector(bitmap.size(), bitmap.data());
    faiss::SearchParameters params;
    params.sel = &selector;
    std::vector<float> dist(kK);
    std::vector<faiss::Index::idx_t> ids(kK);
    // Queries are searched one at a time because each has its own selector, and one parameter
    // object applies to a whole call.
    flat.search(1, d.queries.data() + q * kDim, kK, dist.data(), ids.data(), &params);
    it->second.truth.emplace_back(ids.begin(), ids.end());
    // The bitmap is moved only after the search, since the selector reads it through a raw
    // pointer.
    it->second.bitmaps.push_back(std::move(bitmap));
  }
  return it->second;
}

// Counts matching ids without regard to order or distance. Where several points tie at the tenth
// place, returning a different one from the flat index counts as a miss, which matters most for
// the sparse data. Seven matching ids give 0.7.
double recall_of(const std::vector<std::int64_t>& truth, const std::vector<std::int64_t>& got) {
  std::size_t hits = 0;
  for (const auto id : got) hits += std::count(truth.begin(), truth.end(), id);
  return double(hits) / double(kK);
}

std::string name_of(Data data, Metric metric) {
  return std::string(data == Data::Normal      ? "normal"
                     : data == Data::Clustered ? "clustered"
                                               : "sparse") +
         "/" + (metric == Metric::L2 ? "l2" : "cosine");
}

// Takes the recall sum of a single pass over the queries, which is why the search loops reset it
// at the top of each iteration. The rate counter multiplies the query count by the number of
// iterations before dividing by time.
void report(benchmark::State& state, double recall_sum, std::size_t queries) {
  state.counters["recall"] = recall_sum / double(queries);
  state.counters["qps"] =
      benchmark::Counter(double(queries), benchmark::Counter::kIsIterationInvariantRate);
}

// --- lorix ---------------------------------------------------------------------------

std::unique_ptr<lx::LorixIndex> build_lorix(Data data, Metric metric, bool filtered, int threads) {
  const auto& d = dataset(data, metric);
  std::vector<lx::AttributeColumn> columns;
  if (filtered) columns.emplace_back(d.codes.begin(), d.codes.end());
  auto store = lx::point_store_from_parts(lx::VectorData(d.points.begin(), d.points.end()), kDim,
                                          std::move(columns));
  tbb::task_arena arena(threads);
  auto index = lx::build_index(
      std::move(*store),
      lx::default_config(metric == Metric::L2 ? lx::LorixMetric::L2 : lx::LorixMetric::Cosine),
      arena);
  if (!index) return nullptr;
  return std::make_unique<lx::LorixIndex>(std::move(*index));
}

// One index per combination, built with 8 threads on first use and kept until the process ends. It
// is returned mutable because the beam width is a setting on the index.
lx::LorixIndex& lorix_index(Data data, Metric metric, bool filtered) {
  static std::map<std::tuple<Data, Metric, bool>, std::unique_ptr<lx::LorixIndex>> cache;
  auto& slot = cache[{data, metric, filtered}];
  if (!slot) slot = build_lorix(data, metric, filtered, 8);
  return *slot;
}

// Index, dataset and truth are fetched before the timed loop, so building them is not measured.
// The loop covers making the filter, the search, the id mapping and the recall count.
void BM_LorixSearch(benchmark::State& state, Data data, Metric metric, double percent,
                    bool filtered, std::uint64_t beam) {
  auto& index = lorix_index(data, metric, filtered);
  // The index is shared between benchmarks and keeps the last beam it was given, so each run has
  // to set its own before searching.
  index.config.beam_width = beam;
  const auto& d = dataset(data, metric);
  const auto& w = workload(data, metric, percent);
  double recall_sum = 0;
  for (auto _ : state) {
    recall_sum = 0;
    for (std::size_t q = 0; q < kQueries; ++q) {
      std::vector<lx::FilterClause> filter;
      auto codes = filter_codes(percent, q);
      // The 0 is the position of the codes column in build_lorix. At 100 percent the code list is
      // empty and no clause is added.
      if (!codes.empty()) filter.push_back({0, std::move(codes)});
      auto result = lx::filtered_search(index, {d.queries.data() + q * kDim, kDim}, kK, filter);
      std::vector<std::int64_t> got;
      // Result ids are the index's own numbering; original_ids turns them back into dataset rows,
      // the numbering the truth uses.
      for (const auto& c : *result) got.push_back(index.original_ids[c.id]);
      recall_sum += recall_of(w.truth[q], got);
    }
  }
  report(state, recall_sum, kQueries);
}

// --- hnswlib ---------------------------------------------------------------------------

struct HnswIndex {
  std::unique_ptr<HnswPeer> index;
};

HnswIndex build_hnsw(Data data, Metric metric, std::size_t M, int threads) {
  const auto& d = dataset(data, metric);
  HnswIndex h;
  h.index = std::make_unique<HnswPeer>(
      metric == Metric::L2 ? HnswPeer::Space::L2 : HnswPeer::Space::InnerProduct, kDim, kPoints, M,
      200);
  // Threads claim rows from a shared counter, so each row is added exactly once whatever the
  // scheduling. Each thread stops on its first claim at or past kPoints. The row number is also
  // the label, so search results can be tested directly against the bitmap.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < kPoints; i = next++)
        h.index->add(d.points.data() + i * kDim, i);
    });
  }
  for (auto& t : pool) t.join();
  return h;
}

HnswIndex& hnsw_index(Data data, Metric metric, std::size_t M) {
  static std::map<std::tuple<Data, Metric, std::size_t>, HnswIndex> cache;
  auto& slot = cache[{data, metric, M}];
  if (!slot.index) slot = build_hnsw(data, metric, M, 8);
  return slot;
}

// Post-filtered: fetch ef candidates (ef >= k'), keep the allowed ones, take 10.
void BM_HnswPostFiltered(benchmark::State& state, Data data, Metric metric, double percent,
                         std::size_t M, std::size_t ef) {
  auto& h = hnsw_index(data, metric, M);
  // ef is state on the cached index too, and would otherwise carry over from the previous
  // benchmark.
  h.index->set_ef(ef);
  const auto& d = dataset(data, metric);
  const auto& w = workload(data, metric, percent);
  // A small smoke run can have fewer points than the largest ef, so the request is capped at the
  // number of points.
  const std::size_t fetch = std::min(ef, kPoints);
  double recall_sum = 0;
  for (auto _ : state) {
    recall_sum = 0;
    for (std::size_t q = 0; q < kQueries; ++q) {
      const auto found = h.index->search(d.queries.data() + q * kDim, fetch);
      std::vector<std::pair<float, std::int64_t>> kept;
      for (const auto& [distance, label] : found) {
        // Filtering happens after the search, so few candidates may survive. With ef 16 and a 1
        // percent filter about 0.16 are expected to pass, and recall stays near zero; ef 1024
        // leaves about 10.
        if (allowed(w.bitmaps[q], label)) kept.emplace_back(distance, std::int64_t(label));
      }
      // Pairs sort by distance first and then by label, so the nearest allowed points come first
      // and ties resolve the same way each time.
      std::sort(kept.begin(), kept.end());
      std::vector<std::int64_t> got;
      for (std::size_t i = 0; i < kept.size() && i < kK; ++i) got.push_back(kept[i].second);
      recall_sum += recall_of(w.truth[q], got);
    }
  }
  report(state, recall_sum, kQueries);
}

// --- FAISS -------------------------------------------------------------------------------

std::unique_ptr<faiss::IndexHNSWFlat> build_faiss(Data data, Metric metric, int M, int threads) {
  const auto& d = dataset(data, metric);
  omp_set_num_threads(threads);
  auto index =
      std::make_unique<faiss::IndexHNSWFlat>(static_cast<int>(kDim), M, faiss_metric(metric));
  index->hnsw.efConstruction = 200;
  index->add(static_cast<faiss::Index::idx_t>(kPoints), d.points.data());
  // The OpenMP thread count outlives this call, so it is put back to one before any search is
  // timed.
  omp_set_num_threads(1);
  return index;
}

faiss::IndexHNSWFlat& faiss_index(Data data, Metric metric, int M) {
  static std::map<std::tuple<Data, Metric, int>, std::unique_ptr<faiss::IndexHNSWFlat>> cache;
  auto& slot = cache[{data, metric, M}];
  if (!slot) slot = build_faiss(data, metric, M, 8);
  return *slot;
}

void BM_FaissHnswSelector(benchmark::State& state, Data data, Metric metric, double percent, int M,
                          int ef) {
  auto& index = faiss_index(data, metric, M);
  // The parameter object's efSearch alone is not honoured for filtered searches here;
  // the index's own setting is set as well.
  index.hnsw.efSearch = ef;
  // Set here as well because a cached index skips build_faiss, and the queries-per-second figure
  // is meant for a single thread.
  omp_set_num_threads(1);
  const auto& d = dataset(data, metric);
  const auto& w = workload(data, metric, percent);
  double recall_sum = 0;
  for (auto _ : state) {
    recall_sum = 0;
    for (std::size_t q = 0; q < kQueries; ++q) {
      faiss::IDSelectorBitmap selector(w.bitmaps[q].size(), w.bitmaps[q].data());
      faiss::SearchParametersHNSW params;
      params.efSearch = ef;
      params.sel = &selector;
      std::vector<float> dist(kK);
      // FAISS marks unfilled result places with -1, and the buffer starts out the same way.
      std::vector<faiss::Index::idx_t> ids(kK, -1);
      index.search(1, d.queries.data() + q * kDim, kK, dist.data(), ids.data(), &params);
      recall_sum += recall_of(w.truth[q], {ids.begin(), ids.end()});
    }
  }
  report(state, recall_sum, kQueries);
}

// Times the exact search that workload() uses for its truth. The index is filled before the loop,
// so only searching is measured.
void BM_FaissFlatSelector(benchmark::State& state, Data data, Metric metric, double percent) {
  const auto& d = dataset(data, metric);
  const auto& w = workload(data, metric, percent);
  omp_set_num_threads(1);
  faiss::IndexFlat flat(static_cast<faiss::Index::idx_t>(kDim), faiss_metric(metric));
  flat.add(static_cast<faiss::Index::idx_t>(kPoints), d.points.data());
  for (auto _ : state) {
    for (std::size_t q = 0; q < kQueries; ++q) {
      faiss::IDSelectorBitmap selector(w.bitmaps[q].size(), w.bitmaps[q].data());
      faiss::SearchParameters params;
      params.sel = &selector;
      std::vector<float> dist(kK);
      std::vector<faiss::Index::idx_t> ids(kK);
      flat.search(1, d.queries.data() + q * kDim, kK, dist.data(), ids.data(), &params);
      benchmark::DoNotOptimize(ids.data());
    }
  }
  // Nothing is compared here: the same search produced the truth, so recall is passed as one per
  // query and reported as 1.
  report(state, double(kQueries), kQueries);
}

// --- builds ------------------------------------------------------------------------------

void peak_rss(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
}

void BM_BuildLorix(benchmark::State& state, Data data, Metric metric, bool filtered, int threads) {
  // Calls the builder directly, not the cache, so an index is really built each time. The
  // temporary is destroyed at the end of the statement, which puts its teardown inside the timed
  // loop.
  for (auto _ : state) benchmark::DoNotOptimize(build_lorix(data, metric, filtered, threads));
  peak_rss(state);
}

void BM_BuildHnsw(benchmark::State& state, Data data, Metric metric, int threads) {
  for (auto _ : state) benchmark::DoNotOptimize(build_hnsw(data, metric, 16, threads).index);
  peak_rss(state);
}

void BM_BuildFaiss(benchmark::State& state, int threads) {
  for (auto _ : state)
    benchmark::DoNotOptimize(build_faiss(Data::Clustered, Metric::L2, 32, threads));
  peak_rss(state);
}

std::string percent_name(double p) {
  // Any percentage below 1 gets the same fixed label, since casting 0.1 to int would print 0. A
  // second selectivity below 1 would need its own label to keep benchmark names distinct.
  return p >= 1.0 ? std::to_string(static_cast<int>(p)) + "pct" : "0.1pct";
}

// Registration runs as a side effect of initializing this constant, before main. It adds 12
// builds, 8 sparse searches and 100 searches for each of three data and metric pairs, 320 in all.
// Benchmarks run in registration order by default, so the builds read peak memory before the
// search caches fill up.
[[maybe_unused]] const bool kRegistered = [] {
  using benchmark::RegisterBenchmark;
  for (const int threads : {8, 2}) {
    const auto t = std::to_string(threads);
    // Real time is used because the build work is spread over other threads, which the main
    // thread's processor time would not show.
    RegisterBenchmark(("BM_LorixBuild/filtered/threads:" + t).c_str(), BM_BuildLorix,
                      Data::Clustered, Metric::L2, true, threads)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    RegisterBenchmark(("BM_LorixBuild/one_cell/threads:" + t).c_str(), BM_BuildLorix,
                      Data::Clustered, Metric::L2, false, threads)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    RegisterBenchmark(("BM_LorixBuild/one_cell_sparse_cosine/threads:" + t).c_str(), BM_BuildLorix,
                      Data::Sparse, Metric::Cosine, false, threads)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    RegisterBenchmark(("BM_HnswlibBuild/M16_efC200/threads:" + t).c_str(), BM_BuildHnsw,
                      Data::Clustered, Metric::L2, threads)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    RegisterBenchmark(("BM_HnswlibBuild/sparse_cosine/M16_efC200/threads:" + t).c_str(),
                      BM_BuildHnsw, Data::Sparse, Metric::Cosine, threads)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    RegisterBenchmark(("BM_FaissBuild/HNSW32/threads:" + t).c_str(), BM_BuildFaiss, threads)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  // The bag-of-words cell unfiltered: lorix's beams beside hnswlib's ef on the same points.
  const auto sparse = name_of(Data::Sparse, Metric::Cosine);
  // The false selects the index without an attribute column, which is valid because 100 percent
  // adds no clause.
  for (const std::uint64_t beam : {16, 64, 128, 512}) {
    RegisterBenchmark(
        ("BM_LorixOneCell/" + sparse + "/100pct/beam:" + std::to_string(beam)).c_str(),
        BM_LorixSearch, Data::Sparse, Metric::Cosine, 100.0, false, beam)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  for (const int ef : {16, 64, 256, 1024}) {
    RegisterBenchmark(
        ("BM_HnswlibPostFiltered/" + sparse + "/100pct/M:16/ef:" + std::to_string(ef)).c_str(),
        BM_HnswPostFiltered, Data::Sparse, Metric::Cosine, 100.0, std::size_t(16), std::size_t(ef))
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  // Sparse is left out of this grid; its unfiltered runs are registered above.
  const std::pair<Data, Metric> combos[] = {
      {Data::Normal, Metric::L2}, {Data::Clustered, Metric::L2}, {Data::Clustered, Metric::Cosine}};
  for (const auto& [data, metric] : combos) {
    const auto base = name_of(data, metric);
    for (const std::uint64_t beam : {16, 64, 128, 512}) {
      RegisterBenchmark(
          ("BM_LorixOneCell/" + base + "/100pct/beam:" + std::to_string(beam)).c_str(),
          BM_LorixSearch, data, metric, 100.0, false, beam)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
    for (const double p : kSelectivities) {
      const auto sel = base + "/" + percent_name(p);
      // These runs use the index with the codes column, even at 100 percent. Comparing that case
      // with BM_LorixOneCell shows what the column costs when no clause uses it.
      for (const std::uint64_t beam : {16, 128, 512}) {
        RegisterBenchmark(("BM_Lorix/" + sel + "/beam:" + std::to_string(beam)).c_str(),
                          BM_LorixSearch, data, metric, p, true, beam)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      }
      RegisterBenchmark(("BM_FaissFlatSelector/" + sel).c_str(), BM_FaissFlatSelector, data, metric,
                        p)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
      // Each M gives one cached graph per library, reused for 20 benchmarks: five ef values at
      // four selectivities. Only the first of them triggers the build, outside its timed loop.
      for (const int M : {16, 32}) {
        for (const int ef : {16, 64, 256, 1024, 4096}) {
          const auto suffix = sel + "/M:" + std::to_string(M) + "/ef:" + std::to_string(ef);
          RegisterBenchmark(("BM_HnswlibPostFiltered/" + suffix).c_str(), BM_HnswPostFiltered, data,
                            metric, p, std::size_t(M), std::size_t(ef))
              ->Iterations(1)
              ->Unit(benchmark::kMillisecond);
          RegisterBenchmark(("BM_FaissHnswSelector/" + suffix).c_str(), BM_FaissHnswSelector, data,
                            metric, p, M, ef)
              ->Iterations(1)
              ->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
  return true;
}();

}  // namespace
