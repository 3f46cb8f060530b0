// What only the file backend does: its minimum length, its resizes, its durability, its
// recovery from a failed growth, and errors (never signals) from a file cut short behind
// its back or a full disk under a sparse file.

#include "keldorn-io/mmap_io.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

#include "keldorn-io/tests/temp_dir.h"

namespace keldorn::io {
namespace {

platform::File open_file(const std::string& path, platform::OpenOptions options) {
  auto file = platform::File::open(path, options);
  EXPECT_TRUE(file.has_value()) << file.error().message();
  return std::move(*file);
}

// Opens without truncating, so contents a test prepared at `path` survive. A failed open gives
// nullptr, which callers must check before use.
std::unique_ptr<MmapPageIo> open_io(const std::string& path) {
  auto io = MmapPageIo::open(open_file(path, {.write = true, .create = true}));
  EXPECT_TRUE(io.has_value()) << io.error().message();
  return io ? std::move(*io) : nullptr;
}

// Asks the file system through a second handle, so the result does not depend on the length the
// backend keeps in memory.
std::uint64_t disk_length(const std::string& path) {
  return open_file(path, platform::OpenOptions::read_only()).length().value();
}

class MmapPageIoTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs with an empty directory
  // path.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string path() const { return dir_.file("db"); }

  testing::TempDir dir_;
};

TEST_F(MmapPageIoTest, ShortFilesAreExtendedToOneMebibyte) {
  struct Case {
    std::uint64_t existing;
    std::uint64_t expected;
  };
  // 8719 is one byte short of the header plus one slot (512 + 8208 = 8720). 1048577 is one byte
  // over the minimum and must be kept as it is, not rounded.
  const Case cases[] = {{0, 1048576}, {8719, 1048576}, {1048576, 1048576}, {1048577, 1048577}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    {
      // The cases share one path, so truncation removes the 1 MiB file the previous case left. The
      // block closes this handle before the backend opens the file.
      auto file = open_file(path(), {.write = true, .create = true, .truncate = true});
      ASSERT_TRUE(file.set_length(c.existing).has_value());
    }
    auto io = open_io(path());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->file_len().value(), c.expected);
    EXPECT_EQ(disk_length(path()), c.expected);
    // Starts as a nonzero value, so the zero expected below can only come from the read.
    std::uint8_t last = 0xEE;
    ASSERT_TRUE(io->read_at(c.expected - 1, std::span(&last, 1)).has_value());
    EXPECT_EQ(last, 0);
    // The extension made by open is not counted; the counter covers later length changes only.
    EXPECT_EQ(io->remap_count(), 0u);
  }
}

TEST_F(MmapPageIoTest, ExistingContentsAreMappedAndWritesReachTheFile) {
  std::vector<std::uint8_t> header(512);
  for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(i);
  {
    auto file = open_file(path(), {.write = true, .create = true});
    ASSERT_TRUE(file.write_all_at(0, header).has_value());
  }
  auto io = open_io(path());
  ASSERT_NE(io, nullptr);
  std::vector<std::uint8_t> got(512);
  ASSERT_TRUE(io->read_at(0, got).has_value());
  EXPECT_EQ(got, header);

  PageSlot slot;
  slot.fill(0xC3);
  // Page 300 starts at 512 + 300 * 8208 = 2462912, past the initial 1 MiB, so this write also
  // grows the file.
  ASSERT_TRUE(io->write_page(page_slot_offset(300), slot).has_value());
  ASSERT_TRUE(io->sync_storage().has_value());
  PageSlot on_disk{};
  // Reads back through a separate handle, which shows that the bytes are in the file and not only
  // in the backend.
  auto file = open_file(path(), platform::OpenOptions::read_only());
  ASSERT_TRUE(file.read_exact_at(page_slot_offset(300), on_disk).has_value());
  EXPECT_EQ(on_disk, slot);
  EXPECT_EQ(file.length().value(), page_slot_offset(301));
}

TEST_F(MmapPageIoTest, ResizesRemapOnlyWhenTheLengthChanges) {
  auto io = open_io(path());
  ASSERT_NE(io, nullptr);
  ASSERT_TRUE(io->set_file_len(1048576).has_value());
  EXPECT_EQ(io->remap_count(), 0u);

  // A batch out of order grows once, to its largest end.
  PageSlot slot{};
  // All three pages start past 1 MiB. Growing item by item would take two changes, for page 250
  // and then page 400; one change shows that the largest end was found first.
  std::vector<PageWriteRef> refs = {
      {page_slot_offset(250), slot}, {page_slot_offset(400), slot}, {page_slot_offset(260), slot}};
  ASSERT_TRUE(io->write_batch(refs).has_value());
  EXPECT_EQ(io->remap_count(), 1u);
  EXPECT_EQ(disk_length(path()), page_slot_offset(401));

  // The 1 MiB minimum is applied at open only; an explicit cut may go below it.
  ASSERT_TRUE(io->set_file_len(4096).has_value());
  EXPECT_EQ(io->remap_count(), 2u);
  EXPECT_EQ(disk_length(path()), 4096u);

  ASSERT_TRUE(io->set_file_len(0).has_value());
  EXPECT_EQ(disk_length(path()), 0u);
  EXPECT_TRUE(io->sync_storage().has_value());
  // Cutting an empty file to zero again still runs (nothing is mapped to compare with).
  ASSERT_TRUE(io->set_file_len(0).has_value());
  // The four changes are the batch's growth, the cut to 4096, the cut to 0 and the repeated cut to
  // 0.
  EXPECT_EQ(io->remap_count(), 4u);
}

// Both writers need the file to reach marker + 1. The one that comes second to the resize must
// look at the length again and find it already sufficient, or the count would rise by two.
TEST_F(MmapPageIoTest, RacingGrowthsToTheSameEndRemapOnce) {
  auto io = open_io(path());
  ASSERT_NE(io, nullptr);
  for (std::uint32_t round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const std::uint64_t before = io->remap_count();
    // Each round puts the marker eight pages further on, past the end left by the round before, so
    // every round needs a growth. Round 0 uses page 200, round 1 page 208.
    const std::uint64_t marker = page_slot_offset(200 + round * 8);
    const std::vector<std::uint8_t> a(100, 0xAA), b(100, 0xBB);
    // Releases both threads together, so that their growths are likely to overlap.
    std::barrier start(2);
    auto writer = [&](std::uint64_t offset, const std::vector<std::uint8_t>& data) {
      start.arrive_and_wait();
      EXPECT_TRUE(io->write_with_marker(marker, 1, offset, data).has_value());
    };
    // The two data ranges lie on different pages and both threads store the same marker byte, so
    // the result does not depend on which of them runs first.
    std::thread first(writer, page_slot_offset(150), std::cref(a));
    std::thread second(writer, page_slot_offset(151), std::cref(b));
    first.join();
    second.join();
    EXPECT_EQ(io->remap_count(), before + 1);
    EXPECT_EQ(io->file_len().value(), marker + 1);
    std::vector<std::uint8_t> got(100);
    ASSERT_TRUE(io->read_at(page_slot_offset(150), got).has_value());
    EXPECT_EQ(got, a);
    ASSERT_TRUE(io->read_at(page_slot_offset(151), got).has_value());
    EXPECT_EQ(got, b);
  }
}

TEST_F(MmapPageIoTest, FailedGrowthIsAnIoErrorAndKeepsTheRealFileMapped) {
  auto io = open_io(path());
  ASSERT_NE(io, nullptr);
  PageSlot slot;
  slot.fill(0x42);
  // Gives page 0 known contents, to show later that the failed growths left old data readable.
  ASSERT_TRUE(io->write_page(page_slot_offset(0), slot).has_value());

  // A file-size limit makes the reservation fail as a full disk would.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Passing the file-size limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the system call fails with an error instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // Only the soft limit is lowered, so the process can raise it again without privileges.
  limited.rlim_cur = 2 * 1048576;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // Page 1000 would end at 512 + 1001 * 8208 = 8216720, and the resize below asks for 3 MiB; both
  // are over the 2 MiB limit. The results are checked only after the limit is restored, because it
  // applies to the whole process and a failed ASSERT would return with it still in place.
  auto grown = io->write_page(page_slot_offset(1000), slot);
  auto set = io->set_file_len(3 * 1048576);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(grown.has_value());
  EXPECT_EQ(grown.error().kind(), StorageErrorKind::Io);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().kind(), StorageErrorKind::Io);
  // Neither refused growth may change the covered length.
  EXPECT_EQ(io->file_len().value(), 1048576u);
  PageSlot got{};
  ASSERT_TRUE(io->read_page(page_slot_offset(0), got).has_value());
  EXPECT_EQ(got, slot);
  // Once space is back, the same write goes through.
  ASSERT_TRUE(io->write_page(page_slot_offset(1000), slot).has_value());
  EXPECT_EQ(io->file_len().value(), page_slot_offset(1001));
}

TEST_F(MmapPageIoTest, OpeningAFileItCannotMapFails) {
  {
    auto file = open_file(path(), {.write = true, .create = true});
    // The file already has the minimum length, so the failure below cannot come from having to
    // extend it.
    ASSERT_TRUE(file.set_length(1048576).has_value());
  }
  auto io = MmapPageIo::open(open_file(path(), platform::OpenOptions::read_only()));
  ASSERT_FALSE(io.has_value());
  EXPECT_EQ(io.error().kind(), StorageErrorKind::Io);
  EXPECT_TRUE(io.error().text().starts_with("mmap init failed: ")) << io.error().text();
}

TEST_F(MmapPageIoTest, FileCutBehindItsBackReadsAsAnIoError) {
  auto io = open_io(path());
  ASSERT_NE(io, nullptr);
  PageSlot slot;
  slot.fill(0x5D);
  ASSERT_TRUE(io->write_page(page_slot_offset(200), slot).has_value());
  // Another program ignoring the lock cuts the file to its header.
  ASSERT_TRUE(open_file(path(), platform::OpenOptions::read_write()).set_length(4096));

  PageSlot got{};
  // The backend still covers the length up to page 201, so its own range check passes, and only
  // the read itself can find that the bytes are gone.
  auto cut = io->read_page(page_slot_offset(200), got);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind(), StorageErrorKind::Io);
  std::vector<std::uint8_t> header(512, 0xEE);
  // The header lies inside the 4096 bytes that were left, so it stays readable. It was not
  // written, hence the zeros.
  ASSERT_TRUE(io->read_at(0, header).has_value());
  EXPECT_EQ(header, std::vector<std::uint8_t>(512, 0));
  // Writing the page again brings it back.
  ASSERT_TRUE(io->write_page(page_slot_offset(200), slot).has_value());
  ASSERT_TRUE(io->read_page(page_slot_offset(200), got).has_value());
  EXPECT_EQ(got, slot);
}

// Steps of the full-disk scenario; the child exits with the number of the step that
// went wrong, 0 when all held.
enum FullDiskStep : int {
  // The values become the child's exit status, so they have to fit in eight bits. The steps count
  // up from kOpen = 1 to kReopen = 7; kNoMount is set apart because the parent treats it as a
  // skip, not a failure.
  kAllHeld = 0,
  kOpen,
  kFill,
  kHoleWriteNotRefused,
  kHoleWriteWrongKind,
  kOldBytesLost,
  kWriteAfterSpaceBack,
  kReopen,
  kNoMount = 77,
};

// A sparse database file (a copy with holes) on a full 2 MiB file system: a write into
// a hole must come back as an Io error and leave the file usable once there is room.
int full_disk_scenario(const std::string& dir) {
  // A new mount namespace needs privileges that the test run may lack, so a refusal here or at
  // either mount counts as kNoMount.
  if (::unshare(CLONE_NEWNS) != 0) return kNoMount;
  // Makes every mount private first; with shared propagation the tmpfs below would also appear in
  // the parent's namespace.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNoMount;
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=2m") != 0) return kNoMount;
  const std::string db = dir + "/db";
  PageSlot first;
  first.fill(0x11);
  {
    auto file = platform::File::open(db, {.write = true, .create = true});
    // Only page 0 is written; setting the length to 512 + 180 * 8208 = 1477952 leaves the rest as
    // a hole. That is above the 1 MiB minimum, so open has nothing to extend, and below the 2 MiB
    // the file system holds.
    if (!file || !file->write_all_at(page_slot_offset(0), first) ||
        !file->set_length(page_slot_offset(180))) {
      return kOpen;
    }
  }
  auto file = platform::File::open(db, platform::OpenOptions::read_write());
  if (!file) return kOpen;
  auto io = MmapPageIo::open(std::move(*file));
  if (!io) return kOpen;
  const std::string filler = dir + "/filler";
  {
    auto fill = platform::File::open(filler, {.write = true, .create = true});
    if (!fill) return kFill;
    const std::vector<std::uint8_t> chunk(65536, 0xFF);
    // `at` advances only after a whole chunk was written, so the loop stops at the first write the
    // full file system refuses. The filler's handle closes with this block; while it was open,
    // removing the file would not free its space.
    std::uint64_t at = 0;
    while (fill->write_all_at(at, chunk)) at += chunk.size();
  }
  PageSlot slot;
  slot.fill(0x22);
  // Page 100 lies inside the covered length, so no growth reserves space for it and the error has
  // to come from the write itself.
  auto refused = (*io)->write_page(page_slot_offset(100), slot);
  if (refused) return kHoleWriteNotRefused;
  if (refused.error().kind() != StorageErrorKind::Io) return kHoleWriteWrongKind;
  PageSlot got{};
  if (!(*io)->read_page(page_slot_offset(0), got) || got != first) return kOldBytesLost;
  std::filesystem::remove(filler);
  if (!(*io)->write_page(page_slot_offset(100), slot) || !(*io)->sync_storage()) {
    return kWriteAfterSpaceBack;
  }
  // Destroys the backend held in the result, so the file is opened again without the first backend
  // still in use.
  io->reset();
  auto again = platform::File::open(db, platform::OpenOptions::read_write());
  if (!again) return kReopen;
  auto reopened = MmapPageIo::open(std::move(*again));
  if (!reopened || !(*reopened)->read_page(page_slot_offset(100), got) || got != slot) {
    return kReopen;
  }
  return kAllHeld;
}

TEST_F(MmapPageIoTest, FullDiskUnderASparseFileIsAnIoErrorNotASignal) {
  // In a child with its own mount namespace: a signal shows as the child's death, and
  // the small file system vanishes with it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running exit handlers or the fixture's destructor, so the child
  // cannot clean up the directory the parent still uses. This is also why the scenario reports
  // through step numbers and not through gtest assertions.
  if (child == 0) ::_exit(full_disk_scenario(dir_.path()));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Checked first, since an exit status only has meaning for a child that exited by itself.
  ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoMount) GTEST_SKIP() << "cannot mount a small file system here";
  EXPECT_EQ(WEXITSTATUS(status), kAllHeld) << "failed at step " << WEXITSTATUS(status);
}

}  // namespace
}  // namespace keldorn::io
