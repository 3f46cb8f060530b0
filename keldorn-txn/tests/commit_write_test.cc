// The commit's write order through a recording backend: page batching, the marker,
// slot alternation, the syncs of each mode, and the failed final sync; the helper threads
// that seal a large commit's pages, and the pipeline of runs that lent threads make.

#include "keldorn-txn/commit_write.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "keldorn-txn/commit_seal_helpers.h"
#include "keldorn-txn/file_header.h"
#include "keldorn-txn/run_pipeline.h"
#include "keldorn-txn/tests/recording_page_io.h"

namespace keldorn::txn {
namespace {

using testing::FaultyPageIo;
using testing::IoCall;
using testing::RecordingPageIo;

// Stands in for the page cipher: the slot starts with the page id.
const PageSealer kSeal =
    [](std::uint32_t id, const page::PageBody& body,
       std::span<std::uint8_t, io::kPageSlotSize> slot) -> StorageResult<void> {
  std::fill(slot.begin(), slot.end(), 0);
  std::copy(body.bytes.begin(), body.bytes.end(), slot.begin());
  slot[8160] = static_cast<std::uint8_t>(id);
  return {};
};

RecordingPageIo recording() {
  return RecordingPageIo(std::make_unique<io::MemoryPageIo>(512));
}

TEST(CommitPageBuffer, WritesOnePageAloneAndTheRestInBatchesOf64) {
  struct Case {
    std::size_t pages;
    std::vector<IoCall> calls;
  } cases[] = {
      {0, {}},
      {1, {{"write_page", io::page_slot_offset(0), io::kPageSlotSize, 0}}},
      {64, {{"write_batch", io::page_slot_offset(0), 64, 0}}},
      {65,
       {{"write_batch", io::page_slot_offset(0), 64, 0},
        {"write_page", io::page_slot_offset(64), io::kPageSlotSize, 0}}},
      {130,
       {{"write_batch", io::page_slot_offset(0), 64, 0},
        {"write_batch", io::page_slot_offset(64), 64, 0},
        {"write_batch", io::page_slot_offset(128), 2, 0}}},
  };
  CommitPageBuffer buffer;  // reused across commits
  for (const Case& c : cases) {
    std::vector<page::PageBody> bodies;
    for (std::size_t i = 0; i < c.pages; ++i) {
      bodies.push_back(page::new_page(static_cast<std::uint32_t>(i), 2, 9));
    }
    std::vector<DirtyPage> dirty;
    for (std::size_t i = 0; i < c.pages; ++i) {
      dirty.push_back({static_cast<std::uint32_t>(i), &bodies[i]});
    }
    RecordingPageIo io = recording();
    ASSERT_TRUE(buffer.write_pages(io, dirty, kSeal));
    EXPECT_EQ(io.calls, c.calls) << c.pages << " pages";
    for (std::size_t i = 0; i < c.pages; ++i) {
      io::PageSlot slot;
      ASSERT_TRUE(io.read_page(io::page_slot_offset(static_cast<std::uint32_t>(i)), slot));
      EXPECT_EQ(slot[8160], static_cast<std::uint8_t>(i));
      EXPECT_EQ(slot[8], static_cast<std::uint8_t>(i));  // the body's page id
    }
  }
}

TEST(CommitPageBuffer, ASealOrWriteFailureEndsTheStep) {
  page::PageBody body = page::new_page(1, 2, 9);
  std::vector<DirtyPage> dirty(3, DirtyPage{1, &body});
  CommitPageBuffer buffer;
  PageSealer failing = [](std::uint32_t, const page::PageBody&,
                          std::span<std::uint8_t, io::kPageSlotSize>) -> StorageResult<void> {
    return std::unexpected(StorageError::io("no randomness"));
  };
  RecordingPageIo io = recording();
  EXPECT_FALSE(buffer.write_pages(io, dirty, failing));
  EXPECT_TRUE(io.calls.empty());
  FaultyPageIo faulty(std::make_unique<io::MemoryPageIo>(512), 0);
  auto r = buffer.write_pages(faulty, dirty, kSeal);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StorageErrorKind::Io);
}

// Large commits are sealed by helper threads, batches ahead of the writes; the
// calls, their order and the bytes written must not depend on how many helpers there are.
class CommitPageBufferHelpers : public ::testing::TestWithParam<std::size_t> {};

// The write calls a list of `pages` pages makes: batches of 64 in list order, a lone
// last page through write_page.
std::vector<IoCall> expected_calls(std::size_t pages, std::size_t before_page) {
  std::vector<IoCall> calls;
  for (std::size_t at = 0; at < std::min(pages, before_page); at += kCommitBatchPages) {
    const std::size_t n = std::min(kCommitBatchPages, pages - at);
    if (at + n > before_page) break;
    const std::uint64_t offset = io::page_slot_offset(static_cast<std::uint32_t>(at));
    if (n == 1) {
      calls.push_back({"write_page", offset, io::kPageSlotSize, 0});
    } else {
      calls.push_back({"write_batch", offset, n, 0});
    }
  }
  return calls;
}

TEST_P(CommitPageBufferHelpers, WritesWhatOneThreadWouldWrite) {
  CommitPageBuffer buffer(GetParam());  // reused across commits of every size
  for (std::size_t pages : {1, 16, 17, 64, 65, 128, 129, 193, 300, 513, 1100}) {
    std::vector<page::PageBody> bodies;
    std::vector<DirtyPage> dirty;
    for (std::size_t i = 0; i < pages; ++i) {
      bodies.push_back(page::new_page(static_cast<std::uint32_t>(i), 2, 9));
    }
    for (std::size_t i = 0; i < pages; ++i) {
      dirty.push_back({static_cast<std::uint32_t>(i), &bodies[i]});
    }
    RecordingPageIo io = recording();
    ASSERT_TRUE(buffer.write_pages(io, dirty, kSeal)) << pages;
    EXPECT_EQ(io.calls, expected_calls(pages, pages)) << pages << " pages";
    for (std::size_t i = 0; i < pages; ++i) {
      io::PageSlot slot;
      ASSERT_TRUE(io.read_page(io::page_slot_offset(static_cast<std::uint32_t>(i)), slot));
      io::PageSlot want{};
      ASSERT_TRUE(kSeal(static_cast<std::uint32_t>(i), bodies[i], want));
      EXPECT_EQ(slot, want) << pages << " pages, page " << i;
    }
  }
}

TEST_P(CommitPageBufferHelpers, TheFirstFailureInListOrderEndsTheStep) {
  struct Case {
    std::size_t pages;
    std::size_t failing;  // the first page whose seal fails
  } cases[] = {{300, 0},   {300, 63}, {300, 64},   {300, 130},  {300, 299},
               {129, 128}, {17, 5},   {1100, 600}, {1100, 1099}};
  CommitPageBuffer buffer(GetParam());
  for (const Case& c : cases) {
    std::vector<page::PageBody> bodies;
    std::vector<DirtyPage> dirty;
    for (std::size_t i = 0; i < c.pages; ++i) {
      bodies.push_back(page::new_page(static_cast<std::uint32_t>(i), 2, 9));
    }
    for (std::size_t i = 0; i < c.pages; ++i) {
      dirty.push_back({static_cast<std::uint32_t>(i), &bodies[i]});
    }
    // Every page from `failing` on fails, with its own index in the message, so a later
    // page's failure reported first would show.
    PageSealer seal = [&](std::uint32_t id, const page::PageBody& body,
                          std::span<std::uint8_t, io::kPageSlotSize> slot) -> StorageResult<void> {
      if (id >= c.failing) return std::unexpected(StorageError::io(std::to_string(id)));
      return kSeal(id, body, slot);
    };
    RecordingPageIo io = recording();
    auto r = buffer.write_pages(io, dirty, seal);
    ASSERT_FALSE(r) << c.pages << "/" << c.failing;
    EXPECT_NE(r.error().message().find(std::to_string(c.failing)), std::string::npos)
        << r.error().message();
    EXPECT_EQ(io.calls, expected_calls(c.pages, c.failing)) << c.pages << "/" << c.failing;
  }
  // A failed write ends the step too, and the buffer serves the next commit.
  std::vector<page::PageBody> bodies(200, page::new_page(1, 2, 9));
  std::vector<DirtyPage> dirty;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    dirty.push_back({static_cast<std::uint32_t>(i), &bodies[i]});
  }
  FaultyPageIo faulty(std::make_unique<io::MemoryPageIo>(512), 1);
  auto failed = buffer.write_pages(faulty, dirty, kSeal);
  ASSERT_FALSE(failed);
  EXPECT_EQ(faulty.steps(), 2u);  // the first batch, then the failing second
  RecordingPageIo io = recording();
  ASSERT_TRUE(buffer.write_pages(io, dirty, kSeal));
  EXPECT_EQ(io.calls, expected_calls(200, 200));
}

// A job reaches each helper at most once and, once wait() has returned, none at all:
// a helper that wakes after the caller finished the job alone leaves it untouched, so
// the job may go out of scope right after wait(). Both hold whether the helpers wake
// in time or late, which the many short jobs here leave to the scheduler.
TEST(CommitSealHelpers, AJobRunsAtMostOncePerHelperAndNeverAfterWait) {
  CommitSealHelpers helpers(3);
  std::atomic<int> late{0};
  for (int round = 0; round < 200; ++round) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> runs{0};
    {
      const std::function<void()> job = [&runs, &late, ended] {
        if (ended->load()) late.fetch_add(1);
        runs.fetch_add(1);
      };
      helpers.start(job);
      helpers.wait();
      ended->store(true);
    }
    EXPECT_LE(runs.load(), 3) << "round " << round;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(late.load(), 0);
}

// Every helper comes to a job while it is offered, however many sleep when it starts.
TEST(CommitSealHelpers, EveryHelperComesToAnOfferedJob) {
  CommitSealHelpers helpers(3);
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> entered{0};
    const std::function<void()> job = [&] { entered.fetch_add(1); };
    helpers.start(job);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (entered.load() < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    helpers.wait();
    ASSERT_EQ(entered.load(), 3) << "round " << round;
  }
}

TEST(CommitSealHelpers, ForEachIndexCallsEveryIndexOnce) {
  CommitSealHelpers helpers(3);
  for (std::size_t n : {0, 1, 2, 3, 4, 100, 1000}) {
    std::vector<std::atomic<int>> calls(n);
    helpers.for_each_index(n, [&](std::size_t i) { calls[i].fetch_add(1); });
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(calls[i].load(), 1) << n << "/" << i;
  }
}

// The threads of `helpers` lent to one pipeline, or none.
LentThreads lent_helpers(CommitSealHelpers* helpers) {
  if (helpers == nullptr) return {};
  return {[helpers](const std::function<void()>& job) { helpers->start(job); },
          [helpers] { helpers->wait(); }};
}

// Every run is made once, whoever makes it, and a run waited for is made, with and
// without lent threads, consumed in order as an inserting or sealing batch consumes it.
TEST(RunPipeline, EveryRunIsMadeOnceAndMadeBeforeItIsAnswered) {
  CommitSealHelpers helpers(3);
  for (CommitSealHelpers* lent : {static_cast<CommitSealHelpers*>(nullptr), &helpers}) {
    const LentThreads threads = lent_helpers(lent);
    for (std::size_t runs : {0, 1, 2, 33, 200}) {
      std::vector<std::atomic<int>> made(runs);
      {
        RunPipeline pipeline(
            runs, [&](std::size_t run) { made[run].fetch_add(1); }, threads);
        for (std::size_t run = 0; run < runs; ++run) {
          pipeline.wait_for(run);
          EXPECT_EQ(made[run].load(), 1) << runs << "/" << run;
        }
      }
      for (std::size_t run = 0; run < runs; ++run) EXPECT_EQ(made[run].load(), 1);
    }
  }
}

// A pipeline dropped after its first runs (a batch that failed there) makes nothing once
// it is gone: runs no one had taken are withdrawn and the lent threads waited for.
TEST(RunPipeline, NothingIsMadeAfterThePipelineGoes) {
  CommitSealHelpers helpers(3);
  const LentThreads threads = lent_helpers(&helpers);
  std::atomic<int> late{0};
  for (int round = 0; round < 100; ++round) {
    auto gone = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::atomic<int>> made(64);
    {
      RunPipeline pipeline(
          made.size(),
          [&made, &late, gone](std::size_t run) {
            if (gone->load()) late.fetch_add(1);
            made[run].fetch_add(1);
          },
          threads);
      pipeline.wait_for(1);
    }
    gone->store(true);
    for (const auto& count : made) EXPECT_LE(count.load(), 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(late.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(HelperCounts, CommitPageBufferHelpers, ::testing::Values(0, 1, 3),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::to_string(info.param) + "Helpers";
                         });

TEST(CommitWrite, EachModeWritesInItsOrder) {
  CommitSlotBytes slot{};
  slot[0] = 0x5A;
  struct Case {
    CommitMode mode;
    std::uint8_t flags;
    std::vector<IoCall> calls;
  } cases[] = {
      {CommitMode::Durable,
       0,
       {{"write_at", 20, 1, 2},
        {"write_at", 272, 240, 0x5A},
        {"sync", 0, 0, 0},
        {"write_at", 20, 1, 1},
        {"sync", 0, 0, 0}}},
      {CommitMode::Durable,
       1,
       {{"write_at", 20, 1, 3},
        {"write_at", 32, 240, 0x5A},
        {"sync", 0, 0, 0},
        {"write_at", 20, 1, 0},
        {"sync", 0, 0, 0}}},
      {CommitMode::SyncBeforeSwitch,
       0,
       {{"write_at", 20, 1, 2},
        {"write_at", 272, 240, 0x5A},
        {"sync", 0, 0, 0},
        {"write_at", 20, 1, 1}}},
      {CommitMode::Unsynced, 1, {{"write_with_marker", 32, 240, 0}}},
  };
  for (const Case& c : cases) {
    RecordingPageIo io = recording();
    ASSERT_TRUE(mark_commit_in_progress(io, c.mode, c.flags));
    bool unknown = false;
    auto r = write_slot_and_switch(io, c.mode, c.flags, slot, unknown);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->active, 1 - c.flags);
    EXPECT_FALSE(unknown);
    EXPECT_EQ(io.calls, c.calls) << static_cast<int>(c.mode) << "/" << int{c.flags};
    std::uint8_t byte20 = 0xFF;
    ASSERT_TRUE(io.read_at(20, std::span(&byte20, 1)));
    EXPECT_EQ(byte20, 1 - c.flags);  // switched, marker clear
  }
}

// The step that waits for what must be durable beside the file runs after the slot's
// sync and before the switch; when it fails, nothing switches and byte 20 keeps the old
// index with the marker, so the old commit stays in force.
TEST(CommitWrite, TheBeforeSwitchStepRunsRightBeforeTheSwitch) {
  CommitSlotBytes slot{};
  slot[0] = 0x5A;
  const IoCall step{"before_switch", 0, 0, 0};
  struct Case {
    CommitMode mode;
    bool fails;
    std::vector<IoCall> calls;
  } cases[] = {
      {CommitMode::Durable,
       false,
       {{"write_at", 20, 1, 2},
        {"write_at", 272, 240, 0x5A},
        {"sync", 0, 0, 0},
        step,
        {"write_at", 20, 1, 1},
        {"sync", 0, 0, 0}}},
      {CommitMode::SyncBeforeSwitch,
       false,
       {{"write_at", 20, 1, 2},
        {"write_at", 272, 240, 0x5A},
        {"sync", 0, 0, 0},
        step,
        {"write_at", 20, 1, 1}}},
      {CommitMode::Unsynced, false, {step, {"write_with_marker", 32 + 240, 240, 1}}},
      {CommitMode::Durable,
       true,
       {{"write_at", 20, 1, 2}, {"write_at", 272, 240, 0x5A}, {"sync", 0, 0, 0}, step}},
      {CommitMode::Unsynced, true, {step}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode) * 2 + (c.fails ? 1 : 0));
    RecordingPageIo io = recording();
    ASSERT_TRUE(mark_commit_in_progress(io, c.mode, 0));
    bool unknown = false;
    auto r = write_slot_and_switch(io, c.mode, 0, slot, unknown, [&]() -> StorageResult<void> {
      io.calls.push_back(step);
      if (c.fails) return std::unexpected(StorageError::internal("keys not durable"));
      return {};
    });
    EXPECT_EQ(io.calls, c.calls);
    EXPECT_FALSE(unknown);
    std::uint8_t byte20 = 0xFF;
    ASSERT_TRUE(io.read_at(20, std::span(&byte20, 1)));
    if (c.fails) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), StorageError::internal("keys not durable").message());
      EXPECT_EQ(byte20, c.mode == CommitMode::Unsynced ? 0 : 2);  // old index, marked
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(byte20, 1);
    }
  }
}

TEST(CommitWrite, AFailedFinalSyncLeavesDurabilityUnknown) {
  CommitSlotBytes slot{};
  // Steps: marker, slot, sync, switch, final sync (fails).
  FaultyPageIo io(std::make_unique<io::MemoryPageIo>(512), 4);
  ASSERT_TRUE(mark_commit_in_progress(io, CommitMode::Durable, 0));
  bool unknown = false;
  auto r = write_slot_and_switch(io, CommitMode::Durable, 0, slot, unknown);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StorageErrorKind::Io);
  EXPECT_TRUE(unknown);

  // Any earlier failure is an ordinary failed commit.
  for (std::uint64_t fail_at = 0; fail_at < 4; ++fail_at) {
    FaultyPageIo early(std::make_unique<io::MemoryPageIo>(512), fail_at);
    bool u = false;
    auto m = mark_commit_in_progress(early, CommitMode::Durable, 0);
    if (m) {
      EXPECT_FALSE(write_slot_and_switch(early, CommitMode::Durable, 0, slot, u));
    }
    EXPECT_FALSE(u) << fail_at;
  }
}

TEST(CommitWrite, GrowsOnlyWhenTheCachedLengthIsShort) {
  page::PageBody body = page::new_page(3, 2, 9);
  std::vector<DirtyPage> dirty{{3, &body}, {1, &body}};
  int grown = 0;
  FileGrower grow = [&](io::PageIo& io, std::uint64_t last) -> StorageResult<void> {
    ++grown;
    EXPECT_EQ(last, io::page_slot_offset(3));
    return io.set_file_len(last + 1048576);
  };
  RecordingPageIo io = recording();
  auto len = grow_for_pages(io, dirty, 512, grow);
  ASSERT_TRUE(len);
  EXPECT_EQ(*len, io::page_slot_offset(3) + 1048576);
  EXPECT_EQ(grown, 1);
  EXPECT_EQ(io.length_queries, 1);
  // A length that holds every page is answered as it is: the backend is not asked.
  auto again = grow_for_pages(io, dirty, *len, grow);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *len);
  EXPECT_EQ(grown, 1);
  EXPECT_EQ(io.length_queries, 1);
  auto none = grow_for_pages(io, {}, 512, grow);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 512u);
  EXPECT_EQ(io.length_queries, 1);
}

}  // namespace
}  // namespace keldorn::txn
