// A database file written before the commit's pending-free ways and the catalog
// shortcut of unsynced commits were rebuilt: it must still open, read every row and
// take new commits. The file is checked in (tests/data/old_file.kdb); the disabled
// test below wrote it, run by tests/data/make_old_file.sh.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "keldorn-io/memory_page_io.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/tests/txn_fixture.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"
#include "testing/source_root.h"

namespace keldorn::txn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Table = std::map<std::string, Bytes>;
using Tables = std::map<std::string, Table>;

std::filesystem::path fixture_path() {
  return test_support::source_root() / "keldorn-txn/tests/data/old_file.kdb";
}

Bytes value_of(const std::string& table, int i, std::size_t size) {
  Bytes v(size);
  for (std::size_t j = 0; j < size; ++j) {
    v[j] = static_cast<std::uint8_t>(table.size() * 31 + i * 7 + j * 13);
  }
  return v;
}

std::string old_file_key(int i) {
  return "key" + std::to_string(10000 + i);
}

Bytes text_bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Applies one transaction's puts and deletes to the file and to `model`.
void run(TxnManager& m, Tables& model, const std::vector<std::pair<std::string, int>>& puts,
         const std::vector<std::pair<std::string, int>>& deletes, std::size_t value_size) {
  auto txn = begin_write(m, nullptr);
  ASSERT_TRUE(txn) << txn.error().message();
  for (const auto& [table, i] : puts) {
    if (!model.contains(table)) {
      ASSERT_TRUE(create_table(*txn, table));
    }
    const Bytes v = value_of(table, i, value_size + static_cast<std::size_t>(i % 5));
    ASSERT_TRUE(table_insert(*txn, table, text_bytes(old_file_key(i)), v, false));
    model[table][old_file_key(i)] = v;
  }
  for (const auto& [table, i] : deletes) {
    auto gone = table_delete(*txn, table, text_bytes(old_file_key(i)));
    ASSERT_TRUE(gone && *gone);
    model[table].erase(old_file_key(i));
  }
  auto committed = commit(std::move(*txn));
  ASSERT_TRUE(committed) << committed.error().message();
}

std::vector<std::pair<std::string, int>> range(const std::string& table, int from, int to,
                                               int step = 1) {
  std::vector<std::pair<std::string, int>> out;
  for (int i = from; i < to; i += step) out.push_back({table, i});
  return out;
}

// The history the file was written with; replaying it rebuilds the rows it holds.
// Commit 3 runs under a snapshot of commit 2, so the chain holds both ready and
// pending records.
void write_history(TxnManager& m, Tables& model) {
  run(m, model, range("alpha", 0, 300), {}, 90);
  auto big = range("beta", 0, 4);
  run(m, model, big, {}, 6000);  // overflow chains
  {
    ReadTxn held(m, nullptr);
    run(m, model, range("gamma", 0, 50), range("alpha", 0, 300, 2), 40);
  }
  run(m, model, range("beta", 0, 2), range("beta", 2, 4), 3000);
  run(m, model, range("alpha", 1, 60, 2), {}, 200);
}

void expect_tables(TxnManager& m, const Tables& model) {
  ReadTxn snap(m, nullptr);
  for (const auto& [table, rows] : model) {
    for (const auto& [key, value] : rows) {
      auto got = snap.snapshot_get(table, text_bytes(key));
      ASSERT_TRUE(got) << table << "/" << key << ": " << got.error().message();
      ASSERT_TRUE(got->has_value()) << table << "/" << key;
      ASSERT_EQ(**got, value) << table << "/" << key;
    }
  }
  auto missing = snap.snapshot_get("alpha", text_bytes(old_file_key(0)));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

std::shared_ptr<io::PageIo> load_fixture() {
  std::ifstream in(fixture_path(), std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty()) << fixture_path();
  auto file = std::make_shared<io::MemoryPageIo>();
  EXPECT_TRUE(file->write_at(0, bytes));
  return file;
}

TEST(OldFile, OpensReadsAndTakesNewCommits) {
  auto file = load_fixture();
  Tables model;
  {
    // The model of the rows, from the same history on a scratch file.
    auto scratch = std::make_shared<io::MemoryPageIo>();
    auto m = testing::create_on(scratch);
    ASSERT_NE(m, nullptr);
    write_history(*m, model);
  }
  {
    auto m = testing::open_on(file);
    ASSERT_TRUE(m) << m.error().message();
    expect_tables(**m, model);
    // New commits over the old chain: pages released, reused and ready again.
    for (int round = 0; round < 4; ++round) {
      run(**m, model, range("alpha", 300 + round * 40, 340 + round * 40),
          range("gamma", round * 10, round * 10 + 10), 120);
    }
    expect_tables(**m, model);
  }
  auto reopened = testing::open_on(file);
  ASSERT_TRUE(reopened) << reopened.error().message();
  expect_tables(**reopened, model);
}

TEST(OldFile, DISABLED_Write) {
  auto file = std::make_shared<io::MemoryPageIo>();
  {
    auto m = testing::create_on(file);
    ASSERT_NE(m, nullptr);
    Tables model;
    write_history(*m, model);
  }
  const char* out_path = std::getenv("KELDORN_OLD_FILE_OUT");
  ASSERT_NE(out_path, nullptr) << "set KELDORN_OLD_FILE_OUT";
  // Only up to the last written page slot: the rest is the growth reserve, all zero.
  Bytes bytes = testing::file_bytes(*file);
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  std::ofstream out(out_path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

}  // namespace
}  // namespace keldorn::txn
