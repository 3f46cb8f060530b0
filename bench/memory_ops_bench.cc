// The memory engine's operations against the floor under each (mock embedder, dimension
// 384): remember of one atom on a plaintext and an encrypted region next to one small
// durable commit of a one-row INSERT on the same database; a keyed replay next to a
// point SELECT of the same binding row; forget of 1000 atoms and evict lru of a 10k and a 100k
// region (keep half) next to deleting the same rows with one SQL DELETE; and the open
// of a database of 100k encrypted atoms (recovery included) next to one full scan of
// its atoms table. Stores are filled outside the timing.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/temp_dir.h"
#include "keldorn-mem/engine/region_open.h"
#include "keldorn-mem/models/mock_embedder.h"
#include "keldorn-mem/open/open_engine.h"
#include "keldorn-mem/writes/atom_writes.h"
#include "keldorn-mem/writes/evict.h"
#include "keldorn-mem/writes/forget.h"
#include "keldorn-mem/writes/remember.h"
#include "keldorn/database_builder.h"

namespace {

using namespace keldorn;
using namespace keldorn::mem;

constexpr std::uint64_t kDim = 384;

template <typename T>
T must(std::expected<T, MemoryError> result) {
  if (!result) {
    fmt::print(stderr, "{}\n", result.error().message());
    std::abort();
  }
  return std::move(*result);
}

template <typename T>
T must_sql(sql::SqlResult<T> result) {
  if (!result) {
    fmt::print(stderr, "{}\n", result.error().message());
    std::abort();
  }
  return std::move(*result);
}

AtomInput atom_of(std::size_t n) {
  AtomInput atom;
  atom.text = fmt::format("memory number {} about rivers and stones", n);
  atom.kind = "fact";
  atom.payload = sql::JsonTree::object({{"n", sql::JsonTree::number(std::to_string(n))}});
  atom.importance = 0.5f;
  atom.confidence = 0.9f;
  return atom;
}

struct OpsBench {
  bench::TempDir dir;
  std::string path = dir.file("bench.db");
  std::shared_ptr<Database> db;
  std::shared_ptr<MemoryEngine> engine;
  Region region;
  bool encrypted;

  explicit OpsBench(bool encrypted_region) : encrypted(encrypted_region) {
    auto made = builder().create_database();
    if (!made) std::abort();
    db = *made;
    open();
  }
  DatabaseBuilder builder() const {
    DatabaseBuilder b(path);
    b.options().argon2_preset = 0;
    b.options().audit_enabled = false;
    b.options().region_keys = true;
    b.options().cache_size = 32768;
    b.set_passphrase("bench");
    return b;
  }
  void open() {
    engine = must(open_engine(db));
    auto embedder = std::make_shared<MockEmbedder>(kDim, DistanceMetric::Cosine);
    must(encrypted ? open_encrypted_region(*engine, "bench", embedder)
                   : open_plaintext_region(*engine, "bench", embedder));
    region = must(lookup_region(*engine, "bench"));
  }
  void reopen() {
    engine.reset();
    db.reset();
    auto opened = builder().open_database();
    if (!opened) std::abort();
    db = *opened;
  }
  // `n` atoms in batches of 1000, each its own transaction.
  std::vector<std::int64_t> fill(std::size_t n) {
    std::vector<std::int64_t> ids;
    auto conn = must(engine->open_connection());
    for (std::size_t at = 0; at < n; at += 1000) {
      std::vector<AtomInput> atoms;
      for (std::size_t i = at; i < std::min(n, at + 1000); ++i) atoms.push_back(atom_of(i));
      auto vectors = must(embed_passages("bench", region, atoms, nullptr));
      DatabaseHandle session = engine->lock_session();
      must_sql(conn->execute_sql("BEGIN"));
      PendingAtomSlots pending(&session);
      auto written = must(track(pending, write_live_batch(*db, *conn, region, std::move(atoms),
                                                          std::move(vectors), pending, nullptr)));
      must_sql(conn->execute_sql("COMMIT"));
      ids.insert(ids.end(), written.begin(), written.end());
    }
    return ids;
  }
};

void BM_RememberOne(benchmark::State& state) {
  OpsBench bench(state.range(0) != 0);
  std::size_t n = 0;
  for (auto _ : state) must(remember(*bench.engine, "bench", atom_of(n++), {}, nullptr));
}

// The floor: one small durable commit, a one-row INSERT in its own transaction.
void BM_RememberFloorSmallCommit(benchmark::State& state) {
  OpsBench bench(false);
  auto conn = must(bench.engine->open_connection());
  must_sql(conn->execute_sql("CREATE TABLE floor (id INTEGER PRIMARY KEY, body TEXT)"));
  std::int64_t n = 0;
  for (auto _ : state) {
    const sql::Value params[] = {sql::Value::integer(n++), sql::Value::text("one small row")};
    must_sql(conn->execute("INSERT INTO floor (id, body) VALUES ($1, $2)", params));
  }
}

// The request is built once, as the floor's parameters are: both sides time the answer
// to a request in hand.
void BM_RememberKeyedReplay(benchmark::State& state) {
  OpsBench bench(state.range(0) != 0);
  const AtomInput request = atom_of(1);
  must(remember_idempotent(*bench.engine, "bench", request, {}, nullptr, "replayed"));
  for (auto _ : state) {
    auto outcome =
        must(remember_idempotent(*bench.engine, "bench", request, {}, nullptr, "replayed"));
    benchmark::DoNotOptimize(outcome);
  }
}

void BM_KeyedReplayFloorPointSelect(benchmark::State& state) {
  OpsBench bench(false);
  must(remember_idempotent(*bench.engine, "bench", atom_of(1), {}, nullptr, "replayed"));
  auto conn = must(bench.engine->open_connection());
  auto row = must_sql(conn->query("SELECT key_mac FROM memory_idempotency", {}));
  const sql::Value params[] = {sql::Value::integer(bench.region.region_id),
                               sql::Value::text("fact"), row.rows[0][0]};
  for (auto _ : state) {
    auto found = must_sql(conn->query(
        "SELECT request_mac, atom_id FROM memory_idempotency WHERE region_id = $1 AND kind = $2 "
        "AND key_mac = $3",
        params));
    benchmark::DoNotOptimize(found);
  }
}

// Forget of 1000 atoms, against one DELETE of the same rows (range 1: the DELETE).
void BM_Forget1000(benchmark::State& state) {
  const bool floor = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<OpsBench>(state.range(0) != 0);
    auto ids = bench->fill(1000);
    auto conn = must(bench->engine->open_connection());
    state.ResumeTiming();
    if (floor) {
      must_sql(conn->execute_sql(fmt::format("DELETE FROM {} WHERE id IN ({})",
                                             bench->region.atoms_table, fmt::join(ids, ","))));
    } else {
      must(forget(*bench->engine, "bench", ids, false, nullptr));
    }
    state.PauseTiming();
    conn.reset();
    bench.reset();
    state.ResumeTiming();
  }
}

// evict lru keeping half of a plaintext region of 10k or 100k atoms, against one DELETE
// of as many rows (range 1).
void BM_EvictLru(benchmark::State& state) {
  const auto atoms = static_cast<std::size_t>(state.range(0));
  const bool floor = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<OpsBench>(false);
    bench->fill(atoms);
    auto conn = must(bench->engine->open_connection());
    state.ResumeTiming();
    if (floor) {
      must_sql(conn->execute_sql(
          fmt::format("DELETE FROM {} WHERE id <= {}", bench->region.atoms_table, atoms / 2)));
    } else {
      must(evict(*bench->engine, "bench", LruPolicy{0.5f}, nullptr));
    }
    state.PauseTiming();
    conn.reset();
    bench.reset();
    state.ResumeTiming();
  }
}

// Open of a database of 100k encrypted atoms (schema check, recovery, reconciliations),
// against one full scan of its atoms table (range 1).
void BM_OpenRecover100kEncrypted(benchmark::State& state) {
  OpsBench bench(true);
  bench.fill(100000);
  const std::string table = bench.region.atoms_table;
  bench.reopen();
  for (auto _ : state) {
    if (state.range(0) != 0) {
      auto conn = must_sql(sql::Connection::open(*bench.db));
      auto rows = must_sql(
          conn->query(fmt::format("SELECT id, key_slot, region_id, key_gen FROM {}", table), {}));
      benchmark::DoNotOptimize(rows);
    } else {
      auto engine = must(open_engine(bench.db));
      benchmark::DoNotOptimize(engine);
    }
  }
}

BENCHMARK(BM_RememberOne)->ArgName("encrypted")->Arg(0)->Arg(1)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_RememberFloorSmallCommit)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_RememberKeyedReplay)->ArgName("encrypted")->Arg(0)->Arg(1);
BENCHMARK(BM_KeyedReplayFloorPointSelect);
BENCHMARK(BM_Forget1000)
    ->ArgNames({"encrypted", "sql_delete"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvictLru)
    ->ArgNames({"atoms", "sql_delete"})
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenRecover100kEncrypted)
    ->ArgName("table_scan")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
