// Crash test: a child process commits numbered transactions into a real database file
// and reports each commit that returned success on a pipe; the parent kills it with
// SIGKILL at random moments, reopens the file and checks that every reported commit is
// there. KELDORN_CRASH_KILLS sets the number of kills (200 by default) for a longer
// run by hand.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "keldorn-io/mmap_io.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/tests/txn_fixture.h"
#include "keldorn-txn/write_txn_spill.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"
#include "platform/file.h"

namespace keldorn::txn {
namespace {

std::vector<std::uint8_t> key_of(std::uint64_t n) {
  std::string s = "n" + std::to_string(100000000 + n);
  return {s.begin(), s.end()};
}

std::unique_ptr<io::PageIo> open_file(const std::string& path, bool create) {
  auto file = platform::File::open(path, create ? platform::OpenOptions::create_exclusive()
                                                : platform::OpenOptions::read_write());
  if (!file) return nullptr;
  auto io = io::MmapPageIo::open(std::move(*file));
  return io ? std::move(*io) : nullptr;
}

StorageResult<ManagerHandle> open_db(const std::string& path) {
  auto io = open_file(path, false);
  if (!io) return std::unexpected(StorageError::io("open failed"));
  return open_manager(std::move(io), testing::kDataKey, testing::kMacKey, 1, 64, 0, false);
}

// Runs in the child until it is killed: commit n, report n, commit n + 1, ...
[[noreturn]] void commit_forever(const std::string& path, std::uint64_t n, int out) {
  auto m = open_db(path);
  if (!m) _exit(2);
  for (;; ++n) {
    auto txn = begin_write(**m, nullptr);
    if (!txn) _exit(3);
    if (!open_table(*txn, "t") && !create_table(*txn, "t")) _exit(4);
    const std::vector<std::uint8_t> value(40 + n % 200, static_cast<std::uint8_t>(n));
    if (!table_insert(*txn, "t", key_of(n), value, false)) _exit(5);
    if (!commit(std::move(*txn))) _exit(6);
    if (write(out, &n, sizeof n) != sizeof n) _exit(7);
  }
}

// Rounds of kSpillRows rows with long values, each spilled as it goes so that the file
// grows before the commit: even rounds commit and are reported, odd ones are dropped,
// which cuts the growth back.
constexpr std::uint64_t kSpillRows = 1500;

std::uint64_t spill_key(std::uint64_t round, std::uint64_t i) {
  return round * kSpillRows + i;
}

[[noreturn]] void spill_forever(const std::string& path, std::uint64_t round, int out) {
  auto m = open_db(path);
  if (!m) _exit(2);
  for (;; ++round) {
    auto txn = begin_write(**m, nullptr);
    if (!txn) _exit(3);
    if (!open_table(*txn, "t") && !create_table(*txn, "t")) _exit(4);
    for (std::uint64_t i = 0; i < kSpillRows; ++i) {
      const std::vector<std::uint8_t> value(600, static_cast<std::uint8_t>(round));
      if (!table_insert(*txn, "t", key_of(spill_key(round, i)), value, false)) _exit(5);
      if (!spill_pages(*txn, 8)) _exit(6);
    }
    if (round % 2 == 1) {
      drop_write_txn(std::move(*txn));
      continue;
    }
    if (!commit(std::move(*txn))) _exit(7);
    if (write(out, &round, sizeof round) != sizeof round) _exit(8);
  }
}

TEST(CommitCrash, AKillDuringSpillsOrTheirCutLosesNothingCommitted) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("keldorn-spill-crash-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "db").string();
  {
    auto io = open_file(path, true);
    ASSERT_TRUE(io);
    auto check = testing::key_check();
    auto m = create_manager(std::move(io), testing::kDataKey, testing::kMacKey, 1, 7, check, 64, 0);
    ASSERT_TRUE(m) << m.error().message();
  }
  std::mt19937 rng(54321);
  std::vector<std::uint64_t> reported;
  std::uint64_t next = 0;
  for (int k = 0; k < 12; ++k) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      spill_forever(path, next, fds[1]);
    }
    close(fds[1]);
    // After the child's first commit, so that the kill lands in a later round's spills,
    // its drop and cut, or its commit.
    std::uint64_t round = 0;
    pollfd pfd{.fd = fds[0], .events = POLLIN, .revents = 0};
    if (poll(&pfd, 1, 20000) == 1 && read(fds[0], &round, sizeof round) == sizeof round) {
      reported.push_back(round);
    }
    usleep(std::uniform_int_distribution<int>(0, 60000)(rng));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
    while (read(fds[0], &round, sizeof round) == sizeof round) reported.push_back(round);
    close(fds[0]);
    if (!reported.empty()) next = reported.back() + 2;

    auto m = open_db(path);
    ASSERT_TRUE(m) << "kill " << k << ": " << m.error().message();
    ReadTxn snap(**m, nullptr);
    for (std::uint64_t r : reported) {
      for (std::uint64_t i : {std::uint64_t{0}, kSpillRows / 2, kSpillRows - 1}) {
        auto got = snap.snapshot_get("t", key_of(spill_key(r, i)));
        ASSERT_TRUE(got) << got.error().message();
        ASSERT_TRUE(got->has_value()) << "round " << r << " lost after kill " << k;
        ASSERT_EQ(got->value(), std::vector<std::uint8_t>(600, static_cast<std::uint8_t>(r)));
      }
    }
    for (std::uint64_t r = 1; r < next; r += 2) {
      auto got = snap.snapshot_get("t", key_of(spill_key(r, 0)));
      ASSERT_TRUE(got) << got.error().message();
      ASSERT_FALSE(got->has_value()) << "dropped round " << r << " is there";
    }
  }
  EXPECT_FALSE(reported.empty());
  std::filesystem::remove_all(dir);
}

TEST(CommitCrash, EveryReportedCommitSurvivesSigkill) {
  const char* env = std::getenv("KELDORN_CRASH_KILLS");
  const int kills = env ? std::atoi(env) : 200;
  const auto dir =
      std::filesystem::temp_directory_path() / ("keldorn-crash-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "db").string();
  {
    auto io = open_file(path, true);
    ASSERT_TRUE(io);
    auto check = testing::key_check();
    auto m = create_manager(std::move(io), testing::kDataKey, testing::kMacKey, 1, 7, check, 64, 0);
    ASSERT_TRUE(m) << m.error().message();
  }
  std::mt19937 rng(12345);
  std::vector<std::uint64_t> reported;
  std::uint64_t next = 0;
  for (int k = 0; k < kills; ++k) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      commit_forever(path, next, fds[1]);
    }
    close(fds[1]);
    // Most kills land at a random moment after the child's first commit, so they hit
    // commits in flight whatever the machine's speed; one in eight may land while it
    // opens, which is when an interrupted commit is repaired.
    std::uint64_t n = 0;
    auto take = [&] {
      reported.push_back(n);
      next = n + 1;
    };
    if (k % 8 != 0) {
      pollfd pfd{.fd = fds[0], .events = POLLIN, .revents = 0};
      if (poll(&pfd, 1, 10000) == 1 && read(fds[0], &n, sizeof n) == sizeof n) take();
    }
    usleep(std::uniform_int_distribution<int>(0, 20000)(rng));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
    while (read(fds[0], &n, sizeof n) == sizeof n) take();
    close(fds[0]);

    auto m = open_db(path);
    ASSERT_TRUE(m) << "kill " << k << ": " << m.error().message();
    ReadTxn snap(**m, nullptr);
    for (std::uint64_t r : reported) {
      auto got = snap.snapshot_get("t", key_of(r));
      ASSERT_TRUE(got) << got.error().message();
      ASSERT_TRUE(got->has_value()) << "commit " << r << " lost after kill " << k;
      ASSERT_EQ(got->value().size(), 40 + r % 200);
    }
  }
  EXPECT_FALSE(reported.empty());
  std::printf("%zu commits reported over %d kills\n", reported.size(), kills);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace keldorn::txn
