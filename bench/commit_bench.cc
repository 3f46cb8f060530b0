// Small durable transactions, one 16-byte key with a 100-byte value each, next to the
// peer a user would pick for that: SQLite in WAL mode with synchronous=FULL and NORMAL,
// one row a transaction, on the same disk (the temporary directory). The store runs
// commit modes 0 (durable: sync before and after the slot switch) and 1.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "bench/bench_manager.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/write_txn.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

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

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "commit-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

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
  for (auto _ : state) {
    auto writer = txn::begin_write(*manager, nullptr).value();
    if (!txn::table_insert(writer, "bench", key_of(n++), kValue, false)) std::abort();
    if (!txn::commit(std::move(writer))) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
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
// 2 = synchronous FULL, 1 = NORMAL
BENCHMARK(BM_SqliteWalSmallCommit)->ArgName("sync")->Arg(2)->Arg(1)->MinTime(1.0)->UseRealTime();
