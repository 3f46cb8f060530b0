// Small durable transactions, one 16-byte key with a 100-byte value each, next to the
// peer a user would pick for that: SQLite in WAL mode with synchronous=FULL and NORMAL,
// one row a transaction, on the same disk (the temporary directory). The store runs
// commit modes 0 (durable: sync before and after the slot switch) and 1, and mode 0
// again into databases of about 10 MB and 1 GB, whose times should match. Beside them,
// the physical floors on the same disk: one 8208-byte pwrite + fdatasync a round (what
// a one-sync commit cannot beat) and two such pairs (the floor of a two-sync commit),
// and a small commit's own pattern of writes and syncs into files of both sizes. Apart
// from them, the commit of 1000 rows scattered over every leaf of a table.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_manager.h"
#include "bench/temp_dir.h"
#include "keldorn-io/page_io.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/write_txn.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"
#include "platform/file.h"

namespace {

using namespace keldorn;

std::array<std::uint8_t, 16> key_of(std::uint64_t n) {
  std::array<std::uint8_t, 16> k{};
  for (int i = 7; i >= 0; --i, n >>= 8)
    k[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n);
  return k;
}

const std::array<std::uint8_t, 100> kValue = [] {
  std::array<std::uint8_t, 100> v{};
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 7);
  return v;
}();

using bench::TempDir;

// One small transaction, timed in full: the row of key `n` into the table "bench".
void commit_small_row(txn::TxnManager& manager, std::uint64_t n) {
  auto writer = txn::begin_write(manager, nullptr).value();
  if (!txn::table_insert(writer, "bench", key_of(n), kValue, false)) std::abort();
  if (!txn::commit(std::move(writer))) std::abort();
}

void BM_StoreSmallCommit(benchmark::State& state) {
  TempDir dir;
  auto manager =
      bench::new_bench_manager(dir.file("db"), static_cast<std::uint8_t>(state.range(0)));
  {
    auto writer = txn::begin_write(*manager, nullptr).value();
    (void)txn::create_table(writer, "bench").value();
    if (!txn::commit(std::move(writer))) std::abort();
  }
  std::uint64_t n = 0;
  for (auto _ : state) commit_small_row(*manager, n++);
  state.SetItemsProcessed(state.iterations());
}

// A database filled to about `megabytes` MB with 1 MiB values and a small table
// "bench", built once per size and kept for every run of the benchmark below.
struct FilledDatabase {
  explicit FilledDatabase(std::int64_t megabytes)
      : manager(bench::new_bench_manager(dir.file("db"), 0)) {
    const std::vector<std::uint8_t> big(1048576, 0xA5);
    constexpr std::int64_t kValuesPerCommit = 64;
    {
      auto writer = txn::begin_write(*manager, nullptr).value();
      (void)txn::create_table(writer, "bench").value();
      (void)txn::create_table(writer, "filler").value();
      if (!txn::commit(std::move(writer))) std::abort();
    }
    std::uint64_t n = 0;
    for (std::int64_t left = megabytes; left > 0; left -= kValuesPerCommit) {
      auto writer = txn::begin_write(*manager, nullptr).value();
      for (std::int64_t i = 0; i < std::min(left, kValuesPerCommit); ++i) {
        if (!txn::table_insert(writer, "filler", key_of(n++), big, false)) std::abort();
      }
      if (!txn::commit(std::move(writer))) std::abort();
    }
  }
  TempDir dir;
  txn::ManagerHandle manager;
  std::uint64_t next_key = 0;
};

// Small durable commits into a database of about `state.range(0)` MB, filled outside
// the timed loop.
void BM_StoreSmallCommitBySize(benchmark::State& state) {
  static std::map<std::int64_t, std::unique_ptr<FilledDatabase>> built;
  auto& db = built[state.range(0)];
  if (!db) db = std::make_unique<FilledDatabase>(state.range(0));
  for (auto _ : state) commit_small_row(*db->manager, db->next_key++);
  state.SetItemsProcessed(state.iterations());
  state.counters["file_MB"] =
      static_cast<double>(std::filesystem::file_size(db->dir.file("db"))) / 1048576.0;
}

// `state.range(0)` rounds of one slot-sized pwrite and one fdatasync per iteration, into
// a file whose space is allocated and written once beforehand, as a commit's pages are.
void BM_PwriteFdatasyncFloor(benchmark::State& state) {
  TempDir dir;
  auto file = platform::File::open(dir.file("floor"), platform::OpenOptions::create_exclusive());
  if (!file) std::abort();
  std::vector<std::uint8_t> slot(8208, 0x3C);
  constexpr std::uint64_t kSlots = 16;
  for (std::uint64_t i = 0; i < kSlots; ++i) {
    if (!file->write_all_at(i * slot.size(), slot)) std::abort();
  }
  if (!file->sync_data()) std::abort();
  std::uint64_t n = 0;
  for (auto _ : state) {
    for (std::int64_t round = 0; round < state.range(0); ++round) {
      slot[0] = static_cast<std::uint8_t>(n);
      if (!file->write_all_at((n++ % kSlots) * slot.size(), slot) || !file->sync_data()) {
        std::abort();
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// A file of about `megabytes` MB, allocated and written once, as a filled database is.
struct WrittenFile {
  explicit WrittenFile(std::int64_t megabytes)
      : file(platform::File::open(dir.file("floor"), platform::OpenOptions::create_exclusive())
                 .value()),
        slots((static_cast<std::uint64_t>(megabytes) * 1048576 - io::kFileHeaderSize) /
              io::kPageSlotSize) {
    const std::vector<std::uint8_t> chunk(1048576, 0x5A);
    for (std::int64_t mb = 0; mb < megabytes; ++mb) {
      if (!file.write_all_at(static_cast<std::uint64_t>(mb) * chunk.size(), chunk)) std::abort();
    }
    if (!file.sync_data()) std::abort();
  }
  TempDir dir;
  platform::File file;
  std::uint64_t slots;
};

// The device side of one small commit with `state.range(1)` syncs, without any of the
// store's work: the marker byte, a run of two slots and two lone slots at pseudo-random
// places in a written file of `state.range(0)` MB, the 240-byte commit slot, a sync, the
// switch byte and (for two syncs) a second sync. A small commit makes about as many
// write requests per sync (the header block and three runs of pages), so this is the
// floor of its commit at each file size: where the floor itself grows with the file,
// the disk, not the store, makes commits into larger files dearer.
void BM_PwriteFdatasyncCommitFloor(benchmark::State& state) {
  static std::map<std::int64_t, std::unique_ptr<WrittenFile>> built;
  auto& f = built[state.range(0)];
  if (!f) f = std::make_unique<WrittenFile>(state.range(0));
  const std::vector<std::uint8_t> slots(2 * io::kPageSlotSize, 0x3C);
  const std::vector<std::uint8_t> commit_slot(240, 0x11);
  std::uint64_t x = 88172645463325252ull;
  const auto random_slot = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return io::page_slot_offset(static_cast<std::uint32_t>(x % (f->slots - 1)));
  };
  std::uint8_t flags = 0;
  for (auto _ : state) {
    const auto one = std::span(slots).first(io::kPageSlotSize);
    bool ok = f->file.write_all_at(20, std::span(&flags, 1)).has_value() &&
              f->file.write_all_at(random_slot(), slots).has_value() &&
              f->file.write_all_at(random_slot(), one).has_value() &&
              f->file.write_all_at(random_slot(), one).has_value() &&
              f->file.write_all_at(32, commit_slot).has_value() && f->file.sync_data().has_value();
    ++flags;
    ok = ok && f->file.write_all_at(20, std::span(&flags, 1)).has_value();
    if (state.range(1) == 2) ok = ok && f->file.sync_data().has_value();
    if (!ok) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
}

// The commit alone of a transaction that changes every leaf of a table, as a batch of
// rows under random keys does: 1000 new rows between the 30000 of the table "bench"
// (about 470 leaves), inserted outside the timed part, then the durable commit timed,
// in memory (`state.range(0)` 0: the per-page work and its spread over the helpers)
// and on a file in the temporary directory (1: with the writes and the syncs).
void BM_StoreScatteredCommit(benchmark::State& state) {
  TempDir dir;
  auto manager = bench::new_bench_manager(state.range(0) == 0 ? "" : dir.file("db"), 0);
  {
    auto writer = txn::begin_write(*manager, nullptr).value();
    (void)txn::create_table(writer, "bench").value();
    for (std::uint64_t n = 0; n < 30000; ++n) {
      if (!txn::table_insert(writer, "bench", key_of(n * 1000), kValue, false)) std::abort();
    }
    if (!txn::commit(std::move(writer))) std::abort();
  }
  std::uint64_t x = 88172645463325252ull;
  std::uint64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto writer = txn::begin_write(*manager, nullptr).value();
    ++round;
    for (int i = 0; i < 1000; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // Between two rows of the table, never on one: every round adds 1000 new keys.
      auto key = key_of((x % 30000) * 1000 + 1 + round % 999);
      if (!txn::table_insert(writer, "bench", key, kValue, false)) std::abort();
    }
    state.ResumeTiming();
    if (!txn::commit(std::move(writer))) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_SqliteWalSmallCommit(benchmark::State& state) {
  TempDir dir;
  sqlite3* db = nullptr;
  if (sqlite3_open(dir.file("db.sqlite").c_str(), &db) != SQLITE_OK) std::abort();
  const char* sync = state.range(0) == 2 ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL";
  for (const char* sql : {"PRAGMA journal_mode=WAL", sync,
                          "CREATE TABLE bench(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID"}) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO bench VALUES(?1, ?2)", -1, &insert, nullptr) !=
      SQLITE_OK) {
    std::abort();
  }
  std::uint64_t n = 0;
  for (auto _ : state) {
    auto key = key_of(n++);
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_bind_blob(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, kValue.data(), static_cast<int>(kValue.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_StoreSmallCommit)->ArgName("mode")->Arg(0)->Arg(1)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_StoreSmallCommitBySize)
    ->ArgName("MB")
    ->Arg(10)
    ->Arg(1024)
    ->MinTime(1.0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PwriteFdatasyncFloor)->ArgName("syncs")->Arg(1)->Arg(2)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_PwriteFdatasyncCommitFloor)
    ->ArgNames({"MB", "syncs"})
    ->Args({10, 1})
    ->Args({1024, 1})
    ->Args({10, 2})
    ->Args({1024, 2})
    ->MinTime(1.0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreScatteredCommit)
    ->ArgName("file")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// 2 = synchronous FULL, 1 = NORMAL
BENCHMARK(BM_SqliteWalSmallCommit)->ArgName("sync")->Arg(2)->Arg(1)->MinTime(1.0)->UseRealTime();
