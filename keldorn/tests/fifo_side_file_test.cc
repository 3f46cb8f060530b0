// A FIFO planted at a side-file path must be refused as "not a regular file" at once:
// opening it for reading would otherwise wait for a writer forever, and the key file
// is opened while the database lock is held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "keldorn/atom_key_store.h"
#include "keldorn/key_slot_paths.h"
#include "keldorn/region_key_store.h"
#include "keldorn/tests/database_test_support.h"

namespace keldorn {
namespace {

struct FifoCase {
  std::string name;
  std::function<std::string(const std::string& db_path)> side_path;
  // Opens the side file at `side`; `reopen` opens the database the test created.
  std::function<StorageResult<void>(const std::string& side,
                                    const std::function<StorageResult<void>()>& reopen)>
      open;
};

std::vector<FifoCase> fifo_cases() {
  auto key = testing::test_mac_key();
  return {
      {"KeyFile", [](const std::string& db) { return db + ".keldorn-keys"; },
       [](const std::string&, const auto& reopen) { return reopen(); }},
      {"AtomKeyStore", atom_key_store_path,
       [key](const std::string& side, const auto&) -> StorageResult<void> {
         auto store = AtomStore::load(side, testing::kFileId, key, false);
         if (!store) return std::unexpected(std::move(store.error()));
         return {};
       }},
      {"RegionKeyStore", region_key_store_path,
       [key](const std::string& side, const auto&) -> StorageResult<void> {
         auto store = RegionStore::load(side, testing::kFileId, key, false);
         if (!store) return std::unexpected(std::move(store.error()));
         return {};
       }},
      {"RegionKeyStoreUnloadedRead", region_key_store_path,
       [key](const std::string& side, const auto&) -> StorageResult<void> {
         auto slot = RegionStore::read_slot_unloaded(side, testing::kFileId, key, 0);
         if (!slot) return std::unexpected(std::move(slot.error()));
         return {};
       }},
  };
}

class FifoSideFileTest : public testing::DatabaseTest,
                         public ::testing::WithParamInterface<FifoCase> {};

TEST_P(FifoSideFileTest, IsRefusedAsNotARegularFileWithoutWaiting) {
  const FifoCase& c = GetParam();
  ASSERT_TRUE(create());
  const std::string side = c.side_path(db_path);
  std::filesystem::remove(side);
  ASSERT_EQ(::mkfifo(side.c_str(), 0600), 0);

  auto reopen = [this]() -> StorageResult<void> {
    auto db = builder().open_database();
    if (!db) return std::unexpected(std::move(db.error()));
    return {};
  };
  auto pending = std::async(std::launch::async, [&] { return c.open(side, reopen); });
  if (pending.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    // Release the blocked open by giving the FIFO a writer, then fail.
    int unblock = ::open(side.c_str(), O_RDWR | O_NONBLOCK);
    pending.wait();
    if (unblock >= 0) ::close(unblock);
    FAIL() << "opening a FIFO at " << side << " waited for a writer";
  }
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), StorageErrorKind::Io);
  EXPECT_EQ(result.error().message(), fmt::format("I/O error: {} is not a regular file", side));
}

INSTANTIATE_TEST_SUITE_P(SidePaths, FifoSideFileTest, ::testing::ValuesIn(fifo_cases()),
                         [](const ::testing::TestParamInfo<FifoCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace keldorn
