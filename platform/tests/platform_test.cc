/*
 * Tests the platform layer against the real kernel: opening and positioned file access, byte range
 * locks, durable renames and removals, shared memory maps, clocks, random bytes and processor
 * counts. The file tests each get an empty temporary directory from the fixture, so fixed names
 * cannot clash between them. Many checks look at a result by a second route, such as reading
 * through the file what was stored through the map.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpu_features.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/memory_map.h"
#include "platform/system.h"
#include "platform/usable_cores.h"

namespace keldorn::platform {
namespace {

// Gives each test its own directory and removes it with everything inside afterwards, also when
// the test has failed.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/keldorn-platform-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

// The result only points at the characters, so they must outlive it; string literals do. Their
// terminating zero is not included.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST_F(TempDir, OpenRefusesEverythingButARegularFile) {
  // Only the name on disk is needed, so the returned file is dropped at once.
  ASSERT_TRUE(File::open(path("f"), OpenOptions::create_exclusive()));
  ASSERT_EQ(::symlink(path("f").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(::mkdir(path("d").c_str(), 0700), 0);
  // Without a writer, a blocking open of a FIFO for reading would never return.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);

  struct Case {
    std::string name;
    OpenOptions options;
  };
  // The kernel answers these opens in different ways: a directory opens for reading but fails with
  // EISDIR for writing, which the errno mapping would call InvalidInput. Callers must see the same
  // kind and text in every case.
  for (const Case& c :
       {Case{"link", OpenOptions::read_only()}, Case{"link", OpenOptions::read_write()},
        Case{"d", OpenOptions::read_only()}, Case{"d", OpenOptions::read_write()},
        Case{"fifo", OpenOptions::read_only()}, Case{"fifo", OpenOptions::read_write()}}) {
    auto f = File::open(path(c.name), c.options);
    ASSERT_FALSE(f) << c.name;
    EXPECT_EQ(f.error().kind(), OsErrorKind::NotRegularFile) << c.name;
    EXPECT_EQ(f.error().message(), path(c.name) + " is not a regular file");
  }
  auto missing = File::open(path("missing"), OpenOptions::read_only());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), OsErrorKind::NotFound);
}

TEST_F(TempDir, ARegularFileOpensForBlockingIo) {
  ASSERT_TRUE(File::open(path("f"), OpenOptions::create_exclusive()));
  for (OpenOptions options : {OpenOptions::read_only(), OpenOptions::read_write()}) {
    auto f = File::open(path("f"), options);
    ASSERT_TRUE(f);
    // A non-blocking flag must not remain set on the descriptor handed to the caller.
    EXPECT_EQ(::fcntl(f->fd(), F_GETFL) & O_NONBLOCK, 0);
  }
}

TEST_F(TempDir, CreateExclusiveNeverTruncates) {
  auto f = File::open(path("f"), OpenOptions::create_exclusive());
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write_all_at(0, bytes_of("keep")));
  auto again = File::open(path("f"), OpenOptions::create_exclusive());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), OsErrorKind::AlreadyExists);
  // The length is read through the first handle, so 4 shows that the refused open left the
  // contents alone.
  EXPECT_EQ(*f->length(), 4u);
}

TEST_F(TempDir, PositionedIoAndLength) {
  auto f = File::open(path("f"), OpenOptions::create_exclusive());
  ASSERT_TRUE(f);
  // Writing past the end extends the file: 10 bytes of gap and 3 of data make 13.
  ASSERT_TRUE(f->write_all_at(10, bytes_of("abc")));
  EXPECT_EQ(*f->length(), 13u);
  std::array<std::uint8_t, 3> out{};
  ASSERT_TRUE(f->read_exact_at(10, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
  // Only 2 bytes remain from offset 11, so the exact read of 3 fails, while read_at below returns
  // the 2 it found.
  EXPECT_FALSE(f->read_exact_at(11, out)) << "a short read must be an error";
  EXPECT_EQ(*f->read_at(11, out), 2u);
  ASSERT_TRUE(f->set_length(4));
  EXPECT_EQ(*f->length(), 4u);
  // Reserving past the end also raises the length, here from 4 bytes to 1 MiB.
  ASSERT_TRUE(f->reserve(0, 1 << 20));
  EXPECT_EQ(*f->length(), 1u << 20);
  ASSERT_TRUE(f->sync_data());
  ASSERT_TRUE(f->sync_all());
}

TEST_F(TempDir, VectoredWriteLandsAsItsConcatenation) {
  auto f = File::open(path("f"), OpenOptions::create_exclusive());
  ASSERT_TRUE(f);
  EXPECT_TRUE(*f->is_writable());
  // More pieces than one pwritev takes, with empty pieces in between.
  std::vector<std::uint8_t> bytes(1500);
  // The factor is odd, so the pattern repeats only after 256 bytes, and lost or swapped neighbours
  // show up in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
  std::vector<std::span<const std::uint8_t>> pieces;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // One byte per piece gives 1500 pieces, above the Linux limit of 1024 for one call, so the
    // write has to be split.
    pieces.emplace_back(&bytes[i], 1);
    // Adds an empty piece after bytes 0, 100 and so on up to 1400, 15 in all. They must neither
    // shift the data nor stop the loop.
    if (i % 100 == 0) pieces.emplace_back();
  }
  ASSERT_TRUE(f->write_all_vectored_at(7, pieces));
  EXPECT_EQ(*f->length(), 7 + bytes.size());
  std::vector<std::uint8_t> got(bytes.size());
  ASSERT_TRUE(f->read_exact_at(7, got));
  EXPECT_EQ(got, bytes);
  // An empty list succeeds without writing.
  ASSERT_TRUE(f->write_all_vectored_at(0, {}));

  auto reader = File::open(path("f"), OpenOptions::read_only());
  ASSERT_TRUE(reader);
  EXPECT_FALSE(*reader->is_writable());
  // The descriptor is open for reading only, so the kernel refuses the write and the error names
  // the operation.
  auto refused = reader->write_all_vectored_at(0, pieces);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("cannot write ")) << refused.error().message();
}

TEST_F(TempDir, ByteLockExcludesASecondOpenInTheSameProcess) {
  auto a = File::open(path("db"), OpenOptions::create_exclusive());
  ASSERT_TRUE(a);
  // A second open in one process is the telling case: classic POSIX record locks belong to the
  // process and would not conflict here. The refusal below needs locks that belong to the open
  // file.
  auto b = File::open(path("db"), OpenOptions::read_write());
  ASSERT_TRUE(b);
  ASSERT_TRUE(a->try_lock_range(0, 1));
  auto refused = b->try_lock_range(0, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), OsErrorKind::WouldBlock);
  EXPECT_TRUE(b->try_lock_range(1, 1)) << "other ranges stay free";
  ASSERT_TRUE(a->unlock_range(0, 1));
  EXPECT_TRUE(b->try_lock_range(0, 1));
  // Closing a lock holder releases its locks.
  ASSERT_TRUE(b->close());
  // The first byte was held by the second handle until its close, so this succeeds only if closing
  // gave the lock up.
  EXPECT_TRUE(a->try_lock_range(0, 1));
}

TEST_F(TempDir, RenameAndRemoveAreDurableAndExistenceIsExact) {
  auto f = File::open(path("tmp"), OpenOptions::create_exclusive());
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write_all_at(0, bytes_of("v2")));
  // Data is synced before the rename, so that after a crash the new name cannot stand for contents
  // that never reached the disk.
  ASSERT_TRUE(f->sync_data());
  ASSERT_TRUE(rename_durable(path("tmp"), path("final")));
  EXPECT_FALSE(*path_exists(path("tmp")));
  EXPECT_TRUE(*path_exists(path("final")));
  EXPECT_TRUE(*is_regular_file(path("final")));
  EXPECT_TRUE(sync_parent_directory(path("final")));

  ASSERT_TRUE(create_directories(path("a/b/c")));
  ASSERT_TRUE(create_directories(path("a/b/c"))) << "existing directories are fine";
  EXPECT_FALSE(*is_regular_file(path("a")));
  auto names = list_directory(dir_);
  ASSERT_TRUE(names);
  // The comparison fixes the order as well as the names and leaves no room for the dot entries.
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "final"}));

  ASSERT_TRUE(remove_file_durable(path("final")));
  EXPECT_FALSE(*path_exists(path("final")));
  // Removing an absent file is an error, not a silent success.
  auto gone = remove_file_durable(path("final"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), OsErrorKind::NotFound);

  // A failure other than "no such file" is reported, never taken as absence.
  ASSERT_TRUE(File::open(path("plain"), OpenOptions::create_exclusive()));
  // The parent is a regular file, so the lookup fails with ENOTDIR. Either an error or a plain no
  // is accepted, but never a yes.
  auto through_file = path_exists(path("plain") + "/child");
  EXPECT_TRUE(!through_file || !*through_file);
}

TEST(ParentDirectory, Forms) {
  EXPECT_EQ(parent_directory("a/b/c"), "a/b");
  // A bare name lies in the current directory, so the result is a dot and not an empty string.
  EXPECT_EQ(parent_directory("c"), ".");
  EXPECT_EQ(parent_directory("/c"), "/");
}

TEST_F(TempDir, MemoryMapWritesReachTheFileAndSurviveRemap) {
  auto f = File::open(path("m"), OpenOptions::create_exclusive());
  ASSERT_TRUE(f);
  // The blocks must exist before mapping, since touching a mapped page beyond the end of the file
  // raises SIGBUS.
  ASSERT_TRUE(f->reserve(0, 8192));
  auto m = MemoryMap::map(*f, 8192, true);
  ASSERT_TRUE(m);
  m->data()[100] = 0x5A;
  // msync needs an address on a page boundary, so an offset of 100 checks that flush copes with
  // one inside a page.
  ASSERT_TRUE(m->flush(100, 1));
  std::array<std::uint8_t, 1> b{};
  ASSERT_TRUE(f->read_exact_at(100, b));
  EXPECT_EQ(b[0], 0x5A);

  // The file grows first and the mapping second, for the same reason as at the first mapping.
  ASSERT_TRUE(f->reserve(0, 65536));
  ASSERT_TRUE(m->remap(65536));
  EXPECT_EQ(m->size(), 65536u);
  // Read through data() again, because remap may have moved the mapping and made older pointers
  // invalid.
  EXPECT_EQ(m->data()[100], 0x5A);
  // The last byte of the new length shows that the whole grown range is usable.
  m->data()[65535] = 0x33;
  ASSERT_TRUE(m->flush_all());
  ASSERT_TRUE(f->read_exact_at(65535, b));
  EXPECT_EQ(b[0], 0x33);
  // 65000 + 1000 is 66000, which is beyond the 65536 mapped bytes.
  EXPECT_FALSE(m->flush(65000, 1000)) << "a range past the end is refused";
  EXPECT_FALSE(MemoryMap::map(*f, 0, false));
}

TEST(System, RandomClocksAndMemory) {
  std::array<std::uint8_t, 64> a{}, b{};
  ASSERT_TRUE(fill_random(a));
  ASSERT_TRUE(fill_random(b));
  // Two equal draws of 64 random bytes have a chance of 1 in 2^512, so equality means the buffers
  // were not filled.
  EXPECT_NE(a, b);
  auto mem = physical_memory_bytes();
  ASSERT_TRUE(mem);
  EXPECT_GT(*mem, 1u << 26);
  auto t1 = monotonic_nanos();
  auto t2 = monotonic_nanos();
  // Two quick readings may be equal, so only going backwards is a failure.
  EXPECT_LE(t1, t2);
  EXPECT_GT(wall_clock_nanos(), 1'600'000'000ull * 1'000'000'000ull);
  // The two clocks are read one after the other, so they may differ by up to 5 seconds, counted in
  // microseconds.
  EXPECT_NEAR(static_cast<double>(wall_clock_micros()),
              static_cast<double>(wall_clock_nanos() / 1000), 5e6);
  // Detection is stable across calls.
  EXPECT_EQ(&cpu_features(), &cpu_features());
}

TEST(System, UsableCoresFollowTheAffinityMaskNotTheMachine) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  ASSERT_EQ(::sched_getaffinity(0, sizeof(mask), &mask), 0);
  EXPECT_EQ(usable_cores(), static_cast<unsigned>(CPU_COUNT(&mask)));
  // A thread held to one of the allowed processors counts one, whatever the machine has.
  int first = 0;
  while (!CPU_ISSET(first, &mask)) ++first;
  unsigned seen = 0;
  bool pinned = false;
  // Pinning happens on a separate thread so that the test thread keeps its own mask for later
  // tests.
  std::thread held([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // The outcome is only recorded here and asserted after the join, because a fatal assertion
    // inside the lambda would end the lambda and not the test.
    pinned = ::sched_setaffinity(0, sizeof(one), &one) == 0;
    seen = usable_cores();
  });
  held.join();
  ASSERT_TRUE(pinned);
  EXPECT_EQ(seen, 1u);
}

}  // namespace
}  // namespace keldorn::platform
