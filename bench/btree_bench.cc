// The B+tree inside one write transaction next to LMDB, the closest peer (a
// copy-on-write B+tree with two meta pages), on the same data: 1M keys of 16 bytes with
// 100-byte values, loaded in ascending order, inserted in random order, read back by
// random point gets and scanned in full. Both sides work on pages already in memory:
// the store's pages live in the transaction's page map, LMDB's in its memory map, and
// neither commits, so this measures the plaintext tree code. The batched benchmarks
// then commit random inserts durably to a file, 1000 keys a commit, where the store
// also pays for encryption, page MACs and merkle digests.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_manager.h"
#include "keldorn-buffer/cursor.h"
#include "keldorn-buffer/page_source.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/manager.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/write_txn.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace {

using namespace keldorn;

constexpr std::size_t kKeys = 1000000;
constexpr std::size_t kKeySize = 16;
constexpr std::size_t kValueSize = 100;

using Key = std::array<std::uint8_t, kKeySize>;

// The counter goes big-endian into bytes 0 to 7, so comparing keys byte by byte gives the same
// order as comparing the numbers: 258 ends those eight bytes with 1, 2 and sorts after 255, which
// ends with 0, 255. A little-endian layout would break the ascending load. Bytes 8 to 15 are the
// same in all keys and only bring the length to 16.
Key make_key(std::uint64_t v) {
  Key k{};
  for (int i = 7; i >= 0; --i, v >>= 8) k[i] = static_cast<std::uint8_t>(v);
  for (std::size_t i = 8; i < kKeySize; ++i) k[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  return k;
}

// Built on the first call and then shared by reference, so the store and LMDB load identical keys.
// The order is strictly ascending without duplicates, which the MDB_APPEND load depends on.
const std::vector<Key>& ascending_keys() {
  static const std::vector<Key> keys = [] {
    std::vector<Key> v;
    v.reserve(kKeys);
    for (std::uint64_t i = 0; i < kKeys; ++i) v.push_back(make_key(i));
    return v;
  }();
  return keys;
}

const std::vector<Key>& random_keys() {
  static const std::vector<Key> keys = [] {
    std::vector<Key> v = ascending_keys();
    // The fixed seed repeats the same permutation in each run of a build, so both sides insert and
    // look up in one order and results stay comparable between runs.
    std::mt19937_64 rng(11);
    std::shuffle(v.begin(), v.end(), rng);
    return v;
  }();
  return keys;
}

const std::array<std::uint8_t, kValueSize>& value_bytes() {
  static const auto value = [] {
    std::array<std::uint8_t, kValueSize> v{};
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 7);
    return v;
  }();
  return value;
}

// --- the store ---------------------------------------------------------------------

struct Store {
  // In memory by default; with a path, on a memory-mapped file.
  explicit Store(const std::string& path = "") : manager(bench::new_bench_manager(path)) {}
  // Opens a transaction and creates the table inside it, uncommitted, so that after end() the next
  // begin() can create it again. Benchmarks that have already committed the table open their
  // writer directly instead.
  void begin() {
    writer.emplace(std::move(txn::begin_write(*manager, nullptr).value()));
    (void)txn::create_table(*writer, "bench").value();
  }
  void end() {
    // Dropping moves from the writer but leaves the optional engaged, so the reset is what marks
    // it empty.
    txn::drop_write_txn(std::move(*writer));
    writer.reset();
  }
  void load(const std::vector<Key>& keys) {
    for (const auto& k : keys) {
      if (!txn::table_insert(*writer, "bench", k, value_bytes(), false)) std::abort();
    }
  }
  // Declared before the writer, so it is destroyed after it: a transaction still open at scope
  // exit never outlives the manager it was begun on.
  txn::ManagerHandle manager;
  std::optional<txn::WriteTxn> writer;
};

void BM_StoreSequentialLoad(benchmark::State& state) {
  Store store;
  for (auto _ : state) {
    store.begin();
    store.load(ascending_keys());
    // Throwing away a tree of a million rows is kept off the clock; only begin() and the inserts
    // count. Each iteration then starts again from an empty table.
    state.PauseTiming();
    store.end();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_StoreRandomInsert(benchmark::State& state) {
  Store store;
  for (auto _ : state) {
    store.begin();
    store.load(random_keys());
    state.PauseTiming();
    store.end();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// One iteration is a full pass over the million keys, in the order they were inserted. Loading
// happens before the loop and is not timed, and the transaction stays open throughout, so the gets
// read uncommitted pages.
void BM_StoreRandomGet(benchmark::State& state) {
  Store store;
  store.begin();
  store.load(random_keys());
  for (auto _ : state) {
    for (const auto& k : random_keys()) {
      auto v = txn::table_get(*store.writer, "bench", k);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
  store.end();
}

// Point gets through a read snapshot of a committed tree of 100,000 keys: each get
// descends from the root, checking every page against where it stands.
void BM_StoreSnapshotRandomGet(benchmark::State& state) {
  constexpr std::size_t kSnapshotKeys = 100000;
  // A prefix of the shuffled list, so the 100,000 keys lie scattered over the range 0 to 999,999
  // instead of forming one dense run.
  const std::vector<Key> keys(random_keys().begin(), random_keys().begin() + kSnapshotKeys);
  Store store;
  store.begin();
  store.load(keys);
  if (!txn::commit(std::move(*store.writer))) std::abort();
  store.writer.reset();
  // Taken after the commit so that it sees the loaded table, and declared after the store so that
  // it is destroyed first.
  txn::ReadTxn snapshot(*store.manager, nullptr);
  for (auto _ : state) {
    for (const auto& k : keys) {
      auto v = snapshot.snapshot_get("bench", k);
      // The result has two levels: the outer one is empty when the read failed, the inner one when
      // the key is absent. Either aborts, since all these keys were committed.
      if (!v || !*v) std::abort();
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSnapshotKeys);
}

// Point gets inside a write transaction over a committed tree of 100,000 keys, as an
// INSERT's uniqueness probes meet the stored table: the first pass loads the file's pages
// into the transaction, later passes find them in its page map.
void BM_StoreCommittedRandomGet(benchmark::State& state) {
  constexpr std::size_t kCommittedKeys = 100000;
  const std::vector<Key> keys(random_keys().begin(), random_keys().begin() + kCommittedKeys);
  Store store;
  store.begin();
  store.load(keys);
  if (!txn::commit(std::move(*store.writer))) std::abort();
  // Not begin(), which would create the table a second time; here it comes from the commit above.
  store.writer.emplace(std::move(txn::begin_write(*store.manager, nullptr).value()));
  for (auto _ : state) {
    for (const auto& k : keys) {
      auto v = txn::table_get(*store.writer, "bench", k);
      if (!v || !*v) std::abort();
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCommittedKeys);
  store.end();
}

void BM_StoreFullScan(benchmark::State& state) {
  Store store;
  store.begin();
  store.load(random_keys());
  // Read after the load, because inserts that split the root give the tree a new one. The scans
  // change nothing, so the number holds for all iterations.
  const std::uint32_t root = store.writer->open_tables.at("bench").root;
  for (auto _ : state) {
    buffer::PageMapSource source(store.writer->pages);
    auto cursor = buffer::cursor_seek_first(source, root).value();
    std::size_t n = 0;
    std::uint64_t sum = 0;
    while (cursor.valid) {
      auto cell = page::leaf_read_cell(*source.lookup(cursor.leaf), cursor.index).value();
      // Touches the value itself, so the scan can't get by on cell headers alone. The first value
      // byte is 0, so the sum proves nothing; the count check below is what catches a short scan.
      sum += cell.value[0];
      ++n;
      if (!buffer::cursor_advance(cursor, source)) std::abort();
    }
    if (n != kKeys) std::abort();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
  store.end();
}

// Must be a multiple of the batch size and at most kKeys: the inner loop below always runs a whole
// batch and indexes the key list without a bound check. As set, 100 commits an iteration.
constexpr std::size_t kBatchKeys = 100000;
constexpr std::size_t kBatchSize = 1000;

std::string temp_path(const char* stem) {
  // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string
  // that ends with them.
  std::string pattern = (std::filesystem::temp_directory_path() / stem).string() + "-XXXXXX";
  return ::mkdtemp(pattern.data());
}

void BM_StoreBatchedCommits(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = temp_path("store-bench");
    {
      // The file is opened with exclusive creation, hence a new directory for each iteration. The
      // inner scope destroys the store, with timing paused, before its directory is removed.
      Store store(dir + "/db");
      state.ResumeTiming();
      const auto& keys = random_keys();
      for (std::size_t at = 0; at < kBatchKeys; at += kBatchSize) {
        store.writer.emplace(std::move(txn::begin_write(*store.manager, nullptr).value()));
        // Created in the first batch's transaction and committed along with its 1000 rows; the
        // later 99 transactions find it there.
        if (at == 0) (void)txn::create_table(*store.writer, "bench").value();
        for (std::size_t i = at; i < at + kBatchSize; ++i) {
          if (!txn::table_insert(*store.writer, "bench", keys[i], value_bytes(), false))
            std::abort();
        }
        if (!txn::commit(std::move(*store.writer))) std::abort();
        store.writer.reset();
      }
      state.PauseTiming();
    }
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatchKeys);
}

// --- LMDB -----------------------------------------------------------------------------

struct Lmdb {
  // The default flags leave out the syncs at commit, which suits the benchmarks that only abort.
  // The batched one passes 0 to get them back.
  explicit Lmdb(unsigned env_flags = MDB_NOSYNC | MDB_NOMETASYNC) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lmdb-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    check(mdb_env_create(&env));
    // The map size is the upper limit of the database and is set before the environment is opened.
    // 4 GiB is far above the roughly 116 MB of keys and values; the cast keeps the shift from
    // overflowing an int.
    check(mdb_env_set_mapsize(env, std::size_t{4} << 30));
    check(mdb_env_open(env, dir.c_str(), env_flags, 0644));
  }
  ~Lmdb() {
    mdb_env_close(env);
    std::error_code ignored;
    // The overload with an error code reports a failed removal there instead of throwing out of a
    // destructor.
    std::filesystem::remove_all(dir, ignored);
  }
  static void check(int rc) {
    if (rc != 0) std::abort();
  }
  void begin() {
    check(mdb_txn_begin(env, nullptr, 0, &txn));
    // A null name selects the unnamed main database, which exists in any environment, so no create
    // flag is needed.
    check(mdb_dbi_open(txn, nullptr, 0, &dbi));
  }
  // Abort discards the puts, so the next begin() meets an empty database. It also frees the
  // handle: end() must not follow a commit, which has freed it already.
  void end() { mdb_txn_abort(txn); }
  void load(const std::vector<Key>& keys, unsigned flags) {
    for (const auto& k : keys) {
      // MDB_val holds a non-const pointer for input and output alike. mdb_put only reads the key
      // and value with the flags used here, so the casts don't lead to writes into the shared
      // data.
      MDB_val key{k.size(), const_cast<std::uint8_t*>(k.data())};
      MDB_val val{kValueSize, const_cast<std::uint8_t*>(value_bytes().data())};
      check(mdb_put(txn, dbi, &key, &val, flags));
    }
  }
  std::string dir;
  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  MDB_dbi dbi = 0;
};

void BM_LmdbSequentialLoad(benchmark::State& state) {
  Lmdb db;
  for (auto _ : state) {
    db.begin();
    // MDB_APPEND adds at the end of the tree without searching for the place. A key out of order
    // would return an error and abort the run.
    db.load(ascending_keys(), MDB_APPEND);
    state.PauseTiming();
    db.end();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_LmdbRandomInsert(benchmark::State& state) {
  Lmdb db;
  for (auto _ : state) {
    db.begin();
    db.load(random_keys(), 0);
    state.PauseTiming();
    db.end();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_LmdbRandomGet(benchmark::State& state) {
  Lmdb db;
  db.begin();
  db.load(random_keys(), 0);
  for (auto _ : state) {
    for (const auto& k : random_keys()) {
      MDB_val key{k.size(), const_cast<std::uint8_t*>(k.data())};
      MDB_val val;
      // On success val points into LMDB's own pages, so no value bytes are copied. A missing key
      // returns a nonzero code and aborts.
      Lmdb::check(mdb_get(db.txn, db.dbi, &key, &val));
      benchmark::DoNotOptimize(val);
    }
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
  db.end();
}

void BM_LmdbFullScan(benchmark::State& state) {
  Lmdb db;
  db.begin();
  db.load(random_keys(), 0);
  for (auto _ : state) {
    MDB_cursor* cursor = nullptr;
    Lmdb::check(mdb_cursor_open(db.txn, db.dbi, &cursor));
    MDB_val key;
    MDB_val val;
    std::size_t n = 0;
    std::uint64_t sum = 0;
    // The first call positions the cursor and later ones step it. Any nonzero code ends the loop,
    // the normal end and a real error alike; the count check tells them apart.
    while (mdb_cursor_get(cursor, &key, &val, n == 0 ? MDB_FIRST : MDB_NEXT) == 0) {
      sum += static_cast<const std::uint8_t*>(val.mv_data)[0];
      ++n;
    }
    mdb_cursor_close(cursor);
    if (n != kKeys) std::abort();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
  db.end();
}

void BM_LmdbBatchedCommits(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      Lmdb db(0);  // durable commits, like the store's commit mode 0
      state.ResumeTiming();
      const auto& keys = random_keys();
      for (std::size_t at = 0; at < kBatchKeys; at += kBatchSize) {
        db.begin();
        db.load(std::vector<Key>(keys.begin() + static_cast<long>(at),
                                 keys.begin() + static_cast<long>(at + kBatchSize)),
                0);
        // Commit frees the transaction, so end() is not called and the next round begins a new
        // one.
        Lmdb::check(mdb_txn_commit(db.txn));
      }
      // Paused before the scope closes, so that closing the environment and deleting its
      // directory, both done by the destructor, stay out of the time.
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatchKeys);
}

}  // namespace

// Fixed iteration counts keep the library from running a benchmark repeatedly to find a count,
// which would repeat the costly loads. Store and LMDB variants are registered next to each other
// so that their results print together.
BENCHMARK(BM_StoreSequentialLoad)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LmdbSequentialLoad)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StoreRandomInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LmdbRandomInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreRandomGet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreSnapshotRandomGet)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StoreCommittedRandomGet)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LmdbRandomGet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreFullScan)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LmdbFullScan)->Unit(benchmark::kMillisecond)->Iterations(5);
// Two iterations of 100 commits: 200 durable commits on each side.
BENCHMARK(BM_StoreBatchedCommits)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LmdbBatchedCommits)->Unit(benchmark::kMillisecond)->Iterations(2);
