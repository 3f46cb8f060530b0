// The memory engine's atom batch write against the floor under it: write_live_batch of
// 1000 atoms (mock embedder, dimension 384) on a plaintext and an encrypted region,
// each next to the same 1000 rows inserted by plain SQL into the same atoms table in
// one transaction (vectors, payloads and sealed values made outside the timing); the
// encrypted side also times its key-slot reservation alone (the flush share). Then one
// atom per call in its own durable transaction, whose floor is one small durable
// commit (BM_StoreSmallCommit/mode:0 in the commit benchmark). Above them the keyed
// batch remember of 1000 new entries, the engine call of mem_remember_batch: digests,
// the replay check, the write and the binding rows.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/temp_dir.h"
#include "keldorn-crypto/random.h"
#include "keldorn-mem/engine/region_open.h"
#include "keldorn-mem/models/mock_embedder.h"
#include "keldorn-mem/open/open_engine.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/sealed/sealed_atoms.h"
#include "keldorn-mem/sealed/write_generation.h"
#include "keldorn-mem/writes/atom_writes.h"
#include "keldorn-mem/writes/remember.h"
#include "keldorn/database_builder.h"

namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace memory_write_bench {

using namespace keldorn;
using namespace keldorn::mem;

constexpr std::uint64_t kDim = 384;
constexpr std::size_t kBatch = 1000;

template <typename T>
T must(std::expected<T, MemoryError> result) {
  if (!result) {
    fmt::print(stderr, "{}\n", result.error().message());
    std::abort();
  }
  return std::move(*result);
}

void must_sql(sql::SqlResult<sql::ExecutionResult> result) {
  if (!result) {
    fmt::print(stderr, "{}\n", result.error().message());
    std::abort();
  }
}

std::string words(std::size_t n) {
  static const char* const kWords[] = {"kettle", "blue",   "river", "stone", "morning", "letter",
                                       "garden", "window", "train", "paper", "cloud",   "salt"};
  std::string text;
  for (std::size_t i = 0; i < 12; ++i) {
    if (i > 0) text += ' ';
    text += kWords[(n * 7 + i * 5) % 12];
  }
  return text;
}

std::vector<AtomInput> batch_of(std::size_t n, std::size_t first) {
  std::vector<AtomInput> atoms;
  atoms.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    AtomInput atom;
    atom.text = words(first + i);
    atom.kind = "fact";
    atom.payload = sql::JsonTree::object({{"n", sql::JsonTree::number(std::to_string(first + i))},
                                          {"source", sql::JsonTree::string("bench")}});
    atom.importance = 0.5f;
    atom.confidence = 0.9f;
    atoms.push_back(std::move(atom));
  }
  return atoms;
}

struct MemoryBench {
  bench::TempDir dir;
  std::shared_ptr<Database> db;
  std::shared_ptr<MemoryEngine> engine;
  mem::EngineConnection conn;
  Region region;

  explicit MemoryBench(bool encrypted) {
    DatabaseBuilder builder(dir.file("bench.db"));
    builder.options().argon2_preset = 0;
    builder.options().audit_enabled = false;
    builder.options().region_keys = true;
    builder.options().cache_size = 32768;
    builder.set_passphrase("bench");
    auto made = std::move(builder).create_database();
    if (!made) std::abort();
    db = *made;
    engine = must(open_engine(db));
    auto embedder = std::make_shared<MockEmbedder>(kDim, DistanceMetric::Cosine);
    if (encrypted) {
      must(open_encrypted_region(*engine, "bench", embedder));
    } else {
      must(open_plaintext_region(*engine, "bench", embedder));
    }
    region = must(lookup_region(*engine, "bench"));
    conn = must(engine->open_connection());
  }

  // One transaction: embed, write, settle, commit.
  void write(std::vector<AtomInput> atoms) {
    auto vectors = must(embed_passages("bench", region, atoms, nullptr));
    DatabaseHandle session = engine->lock_session();
    must_sql(conn->execute_sql("BEGIN"));
    PendingAtomSlots pending(&session);
    must(track(pending, write_live_batch(*db, *conn, region, std::move(atoms), std::move(vectors),
                                         pending, nullptr)));
    must_sql(conn->execute_sql("COMMIT"));
    bump_write_generation(*engine, region);
  }
};

void BM_WriteLiveBatch(benchmark::State& state) {
  MemoryBench bench(state.range(0) != 0);
  std::size_t first = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto atoms = batch_of(kBatch, first);
    first += kBatch;
    state.ResumeTiming();
    bench.write(std::move(atoms));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}

// The same rows by plain SQL: ids, vectors, payload texts (plaintext) or sealed values
// and key columns (encrypted) ready before the clock starts.
void BM_PlainSqlBatchInsert(benchmark::State& state) {
  bool encrypted = state.range(0) != 0;
  MemoryBench bench(encrypted);
  std::string insert = encrypted
                           ? fmt::format(
                                 "INSERT INTO {} (id, region_id, kind, sealed, key_slot, key_gen, "
                                 "score, confidence, access_count, immutable, created_at, "
                                 "accessed_at, expires_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, "
                                 "0, $9, $10, CURRENT_TIMESTAMP, $11)",
                                 bench.region.atoms_table)
                           : fmt::format(
                                 "INSERT INTO {} (id, region_id, kind, embedding, payload, "
                                 "text_content, score, confidence, access_count, immutable, "
                                 "created_at, accessed_at, expires_at) VALUES ($1, $2, $3, $4, $5, "
                                 "$6, $7, $8, 0, $9, $10, CURRENT_TIMESTAMP, $11)",
                                 bench.region.atoms_table);
  std::int64_t next_id = 1;
  for (auto _ : state) {
    state.PauseTiming();
    auto atoms = batch_of(kBatch, static_cast<std::size_t>(next_id));
    auto vectors = must(embed_passages("bench", bench.region, atoms, nullptr));
    std::vector<std::vector<sql::Value>> rows;
    rows.reserve(kBatch);
    for (std::size_t i = 0; i < kBatch; ++i) {
      std::int64_t id = next_id++;
      std::string payload = compact_json(atoms[i].payload);
      sql::Value fourth, fifth, sixth;
      if (encrypted) {
        auto sealed =
            must(seal_new_atom(bench.region.region_keys->atom_wrap_key.span(),
                               static_cast<std::uint64_t>(id), vectors[i], atoms[i].text, payload));
        fourth = sql::Value::blob(sealed.sealed);
        fifth = sql::Value::integer(static_cast<std::int64_t>(i));
        sixth = sql::Value::integer(1);
      } else {
        fourth = sql::Value::vector(vectors[i]);
        fifth = sql::Value::text(payload);
        sixth = sql::Value::text(atoms[i].text);
      }
      rows.push_back({sql::Value::integer(id), sql::Value::integer(bench.region.region_id),
                      sql::Value::text("fact"), std::move(fourth), std::move(fifth),
                      std::move(sixth), sql::Value::real(0.5), sql::Value::real(0.9),
                      sql::Value::integer(0), sql::Value::timestamp(now_micros()),
                      sql::Value::null()});
    }
    state.ResumeTiming();
    must_sql(bench.conn->execute_sql("BEGIN"));
    for (const auto& row : rows) must_sql(bench.conn->execute(insert, row));
    must_sql(bench.conn->execute_sql("COMMIT"));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}

// The key-slot share of an encrypted batch: 1000 wrapped keys reserved, flushed and read
// back, with nothing else.
void BM_ReserveAtomSlots(benchmark::State& state) {
  MemoryBench bench(true);
  std::vector<AtomSlotRequest> requests(kBatch);
  std::uint64_t next_id = 1;
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& request : requests) {
      request.atom_id = next_id++;
      if (!crypto::random_bytes(request.wrapped_key)) std::abort();
    }
    state.ResumeTiming();
    auto reserved = reserve_atom_slots(*bench.db, requests);
    if (!reserved) std::abort();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}

void BM_WriteLiveOne(benchmark::State& state) {
  MemoryBench bench(state.range(0) != 0);
  std::size_t first = 0;
  for (auto _ : state) bench.write(batch_of(1, first++));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_RememberBatch1000(benchmark::State& state) {
  MemoryBench bench(state.range(0) != 0);
  std::size_t first = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<BatchEntry> entries;
    entries.reserve(kBatch);
    for (auto& atom : batch_of(kBatch, first)) {
      entries.push_back({std::move(atom), fmt::format("key-{}", first + entries.size())});
    }
    first += kBatch;
    state.ResumeTiming();
    auto outcomes = must(remember_batch(*bench.engine, "bench", std::move(entries)));
    benchmark::DoNotOptimize(outcomes.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}

BENCHMARK(BM_RememberBatch1000)->ArgName("encrypted")->Arg(0)->Arg(1)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_WriteLiveBatch)->ArgName("encrypted")->Arg(0)->Arg(1)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PlainSqlBatchInsert)
    ->ArgName("encrypted")
    ->Arg(0)
    ->Arg(1)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_ReserveAtomSlots)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_WriteLiveOne)->ArgName("encrypted")->Arg(0)->Arg(1)->MinTime(1.0)->UseRealTime();

}  // namespace memory_write_bench
}  // namespace
