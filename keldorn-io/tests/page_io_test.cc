// Behaviour every PageIo shares, run against the mapped file and the in-memory backend.

#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "keldorn-io/memory_page_io.h"
#include "keldorn-io/mmap_io.h"
#include "keldorn-io/tests/temp_dir.h"

namespace keldorn::io {
namespace {

// The length both backends start with: the file backend gets it from its minimum, the in-memory
// one from its constructor argument.
constexpr std::uint64_t kMiB = 1048576;
// These two texts repeat those of range_error() and read_past_end_error() and are compared
// exactly, so a change of wording there has to be made here too.
constexpr const char* kRangeText = "I/O range exceeds the addressable byte range";
constexpr const char* kPastEndText = "read past end of mapping";

// Byte i is seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17 and so on. Two different seeds
// differ at every position, and a slot read from a slightly wrong offset does not match either.
PageSlot filled_slot(std::uint8_t seed) {
  PageSlot slot;
  for (std::size_t i = 0; i < slot.size(); ++i) slot[i] = static_cast<std::uint8_t>(seed + i * 7);
  return slot;
}

std::vector<std::uint8_t> read_bytes(PageIo& io, std::uint64_t offset, std::size_t n) {
  // Filled with 0xEE, so bytes that a read leaves untouched do not pass for zeros.
  std::vector<std::uint8_t> out(n, 0xEE);
  auto r = io.read_at(offset, out);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return out;
}

PageSlot read_slot(PageIo& io, std::uint64_t offset) {
  PageSlot slot{};
  auto r = io.read_page(offset, slot);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return slot;
}

// The ASSERT returns from this helper only; the calling test goes on after a failure.
void expect_io_error(const StorageResult<void>& r, const std::string& text) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), StorageErrorKind::Io);
  EXPECT_EQ(r.error().text(), text);
}

// Each backend starts as a fresh 1 MiB file.
struct Backend {
  // Becomes part of the test name, so it may hold only characters that gtest accepts there.
  const char* name;
  std::function<std::unique_ptr<PageIo>(const testing::TempDir&)> make;
};

std::unique_ptr<PageIo> make_mmap(const testing::TempDir& dir) {
  auto file = platform::File::open(dir.file("db"), {.write = true, .create = true});
  EXPECT_TRUE(file.has_value());
  auto io = MmapPageIo::open(std::move(*file));
  EXPECT_TRUE(io.has_value()) << io.error().message();
  return std::move(*io);
}

// Needs no directory; the parameter is there to match Backend::make.
std::unique_ptr<PageIo> make_memory(const testing::TempDir&) {
  return std::make_unique<MemoryPageIo>(kMiB);
}

class PageIoTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    io_ = GetParam().make(dir_);
    ASSERT_NE(io_, nullptr);
  }

  std::uint64_t len() {
    auto l = io_->file_len();
    EXPECT_TRUE(l.has_value());
    // On failure the test is already marked as failed, and 0 stands in so that the caller can go
    // on.
    return l.value_or(0);
  }

  // Declared before `io_` and therefore destroyed after it, so the backend is gone before its
  // directory is.
  testing::TempDir dir_;
  std::unique_ptr<PageIo> io_;
};

TEST_P(PageIoTest, ReadsUpToTheEndAndNotPastIt) {
  EXPECT_EQ(len(), kMiB);
  EXPECT_EQ(read_bytes(*io_, kMiB - 1, 1), std::vector<std::uint8_t>{0});
  std::vector<std::uint8_t> out(16);
  // Ends exactly at the file's end. Starting one byte later, as the next call does, ends one byte
  // past it and is refused as a whole.
  EXPECT_TRUE(io_->read_at(kMiB - 16, out).has_value());
  expect_io_error(io_->read_at(kMiB - 15, out), kPastEndText);
  // An empty read may start at the end itself, since its end is not past the file.
  EXPECT_TRUE(io_->read_at(kMiB, std::span<std::uint8_t>()).has_value());
  PageSlot slot{};
  expect_io_error(io_->read_page(kMiB - kPageSlotSize + 1, slot), kPastEndText);
}

TEST_P(PageIoTest, RangeRuleRefusesBeforeTouchingAnything) {
  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
  };
  // In the overflowing cases plain addition would give small ends: the largest 64-bit value plus 1
  // wraps to 0, and the largest minus 3 plus 8 wraps to 4. The last case has length 0, so an empty
  // transfer must pass the range rule as well.
  const Case cases[] = {
      {kMaxFileEnd, 1},                                  // ends one past the largest end
      {kMaxFileEnd - 9, 10},                             // ends exactly at 2^63
      {~std::uint64_t{0}, 1},                            // the end overflows
      {~std::uint64_t{0} - 3, 8}, {kMaxFileEnd + 1, 0},  // the offset alone is past the largest end
  };
  std::vector<std::uint8_t> buffer(16);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << "+" << c.length);
    std::span<std::uint8_t> span(buffer.data(), c.length);
    expect_io_error(io_->read_at(c.offset, span), kRangeText);
    expect_io_error(io_->write_at(c.offset, span), kRangeText);
    // The marker's own offset is valid here and only the data range is bad. The marker must still
    // not be stored, which the check of byte 0 at the end confirms.
    expect_io_error(io_->write_with_marker(0, 1, c.offset, span), kRangeText);
  }
  PageSlot slot = filled_slot(1);
  expect_io_error(io_->write_page(kMaxFileEnd - kPageSlotSize + 1, slot), kRangeText);
  // The reverse case: the data is empty and fine, but the marker byte would end at 2^63.
  expect_io_error(io_->write_with_marker(kMaxFileEnd, 1, 0, std::span<std::uint8_t>()), kRangeText);
  EXPECT_EQ(len(), kMiB);
  EXPECT_EQ(read_bytes(*io_, 0, 1), std::vector<std::uint8_t>{0});
}

TEST_P(PageIoTest, WriteAtGrowsToExactlyTheEndOfTheWrite) {
  // Page 200 starts at 512 + 200 * 8208 = 1642112, which leaves a gap after the 1 MiB the file
  // starts with.
  const std::uint64_t offset = page_slot_offset(200);
  PageSlot slot = filled_slot(3);
  ASSERT_TRUE(io_->write_page(offset, slot).has_value());
  EXPECT_EQ(len(), page_slot_offset(201));
  EXPECT_EQ(read_slot(*io_, offset), slot);
  // The gap between the old end and the write reads as zeros.
  EXPECT_EQ(read_bytes(*io_, kMiB, 4), std::vector<std::uint8_t>(4, 0));
  // A write inside the file leaves its length alone.
  ASSERT_TRUE(io_->write_page(page_slot_offset(3), slot).has_value());
  EXPECT_EQ(len(), page_slot_offset(201));
  // An empty write is nothing, wherever it points.
  ASSERT_TRUE(io_->write_at(page_slot_offset(500), std::span<std::uint8_t>()).has_value());
  EXPECT_EQ(len(), page_slot_offset(201));
}

TEST_P(PageIoTest, SetFileLenGrowsCutsAndKeepsTheCurrentLength) {
  const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
  // Straddles the old end: four bytes land inside the file and four extend it.
  ASSERT_TRUE(io_->write_at(kMiB - 4, data).has_value());
  EXPECT_EQ(len(), kMiB + 4);

  ASSERT_TRUE(io_->set_file_len(kMiB + 4).has_value());
  EXPECT_EQ(read_bytes(*io_, kMiB - 4, 8), data);

  // Cuts in the middle of the data, so 1 and 2 stay while 3 to 8 are dropped.
  ASSERT_TRUE(io_->set_file_len(kMiB - 2).has_value());
  EXPECT_EQ(len(), kMiB - 2);
  EXPECT_EQ(read_bytes(*io_, kMiB - 4, 2), (std::vector<std::uint8_t>{1, 2}));
  std::vector<std::uint8_t> out(3);
  expect_io_error(io_->read_at(kMiB - 4, out), kPastEndText);

  // Growing again brings zeros, not the cut bytes back.
  ASSERT_TRUE(io_->set_file_len(2 * kMiB).has_value());
  EXPECT_EQ(len(), 2 * kMiB);
  // A backend that still holds storage for the cut part has to clear it, or 3 and 4 would show up
  // again after the 2.
  EXPECT_EQ(read_bytes(*io_, kMiB - 4, 8), (std::vector<std::uint8_t>{1, 2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(read_bytes(*io_, 2 * kMiB - 1, 1), std::vector<std::uint8_t>{0});
}

TEST_P(PageIoTest, EmptyFileRefusesReadsUntilWrittenAgain) {
  ASSERT_TRUE(io_->set_file_len(0).has_value());
  EXPECT_EQ(len(), 0u);
  EXPECT_TRUE(io_->sync_storage().has_value());
  std::vector<std::uint8_t> out(1);
  expect_io_error(io_->read_at(0, out), kPastEndText);

  const std::vector<std::uint8_t> data = {9, 8, 7};
  ASSERT_TRUE(io_->write_at(10, data).has_value());
  // 10 + 3 = 13: growing from empty goes to the end of the write and not back to the 1 MiB
  // minimum.
  EXPECT_EQ(len(), 13u);
  EXPECT_EQ(read_bytes(*io_, 0, 13),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 8, 7}));
  EXPECT_TRUE(io_->sync_storage().has_value());
}

TEST_P(PageIoTest, LargeBatchesReadBackWhatTheyWrote) {
  // Big enough for a backend to start writing it back before the sync: slots in falling
  // order with holes between them, past the current end of the file.
  std::vector<PageSlot> slots;
  std::vector<PageWriteRef> refs;
  for (std::uint32_t i = 0; i < 40; ++i) slots.push_back(filled_slot(static_cast<std::uint8_t>(i)));
  // Built only after `slots` is complete, because each ref views an element of that vector and a
  // later push_back could move the elements. The pages run 500, 497, 494 and so on down to 383, so
  // the first item already sets the final length.
  for (std::uint32_t i = 0; i < 40; ++i) refs.push_back({page_slot_offset(500 - 3 * i), slots[i]});
  ASSERT_TRUE(io_->write_batch(refs).has_value());
  EXPECT_EQ(len(), page_slot_offset(501));
  for (std::uint32_t i = 0; i < 40; ++i) {
    EXPECT_EQ(read_slot(*io_, page_slot_offset(500 - 3 * i)), slots[i]) << i;
  }
  // Page 499 falls between two written pages and must stay all zeros.
  EXPECT_EQ(read_slot(*io_, page_slot_offset(499)), PageSlot{});
  EXPECT_TRUE(io_->sync_storage().has_value());
}

TEST_P(PageIoTest, BatchesWriteEverySlotInAnyOrder) {
  const std::uint32_t ids[] = {300, 7, 150, 0, 299};
  std::vector<PageSlot> slots;
  // The seed is the id modulo 256: 300 gives 44 and 299 gives 43, so the five slots all differ.
  for (std::uint32_t id : ids) slots.push_back(filled_slot(static_cast<std::uint8_t>(id)));

  std::vector<PageWriteRef> refs;
  std::vector<OwnedPageWrite> owned;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    refs.push_back({page_slot_offset(ids[i]), slots[i]});
    // The second batch writes the same slots 400 pages higher, at 700, 407, 550, 400 and 699. It
    // shares no page with the first, so both can be checked together at the end.
    owned.push_back({page_slot_offset(ids[i] + 400), slots[i]});
  }
  ASSERT_TRUE(io_->write_batch(refs).has_value());
  EXPECT_EQ(len(), page_slot_offset(301));
  ASSERT_TRUE(io_->write_pages_synced(owned).has_value());
  EXPECT_EQ(len(), page_slot_offset(701));
  for (std::size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(read_slot(*io_, page_slot_offset(ids[i])), slots[i]) << ids[i];
    EXPECT_EQ(read_slot(*io_, page_slot_offset(ids[i] + 400)), slots[i]) << ids[i];
  }
  // Later items of a list win over earlier ones at the same offset.
  std::vector<OwnedPageWrite> twice = {{page_slot_offset(1), filled_slot(1)},
                                       {page_slot_offset(1), filled_slot(2)}};
  ASSERT_TRUE(io_->write_pages(twice).has_value());
  EXPECT_EQ(read_slot(*io_, page_slot_offset(1)), filled_slot(2));
  // An empty batch has end 0, which must neither fail nor cut the file to that length.
  EXPECT_TRUE(io_->write_batch({}).has_value());
  EXPECT_EQ(len(), page_slot_offset(701));
}

TEST_P(PageIoTest, BatchWithOneBadOffsetWritesNothing) {
  PageSlot slot = filled_slot(5);
  // The valid item comes first: a backend that checked each item just before writing it would
  // already have changed page 1 when it reached the bad one.
  std::vector<PageWriteRef> refs = {{page_slot_offset(1), slot},
                                    {kMaxFileEnd - kPageSlotSize + 1, slot}};
  // The bad offset is one past the largest allowed, so its slot would end at 2^63.
  expect_io_error(io_->write_batch(refs), kRangeText);
  std::vector<OwnedPageWrite> owned = {{page_slot_offset(1), slot},
                                       {kMaxFileEnd - kPageSlotSize + 1, slot}};
  expect_io_error(io_->write_pages(owned), kRangeText);
  expect_io_error(io_->write_pages_synced(owned), kRangeText);
  EXPECT_EQ(read_slot(*io_, page_slot_offset(1)), PageSlot{});
}

TEST(RangeRuleTest, BoundsAreInclusiveOfTheLargestEnd) {
  EXPECT_EQ(checked_range_end(kMaxFileEnd, 0).value(), kMaxFileEnd);
  EXPECT_EQ(checked_range_end(kMaxFileEnd - 5, 5).value(), kMaxFileEnd);
  EXPECT_FALSE(checked_range_end(kMaxFileEnd - 5, 6).has_value());
  PageSlot slot{};
  // The largest end sits in the middle, so taking the first or the last item's end would give a
  // wrong result.
  std::vector<PageWriteRef> edge = {{7, slot}, {kMaxFileEnd - kPageSlotSize, slot}, {0, slot}};
  EXPECT_EQ(batch_end(edge).value(), kMaxFileEnd);
  edge[1].offset += 1;
  EXPECT_FALSE(batch_end(edge).has_value());
  // The span type is spelled out to choose between the two batch_end overloads.
  EXPECT_EQ(batch_end(std::span<const PageWriteRef>()).value(), 0u);
}

TEST_P(PageIoTest, MarkerIsStoredAfterTheData) {
  const std::vector<std::uint8_t> data(240, 0x5A);
  // The data fills bytes 272 to 511, up to the end of the header, and does not touch the marker at
  // 20.
  ASSERT_TRUE(io_->write_with_marker(20, 1, 272, data).has_value());
  EXPECT_EQ(read_bytes(*io_, 20, 1), std::vector<std::uint8_t>{1});
  EXPECT_EQ(read_bytes(*io_, 272, 240), data);
  // The marker may lie past the data; the file grows to whichever ends later.
  ASSERT_TRUE(io_->write_with_marker(kMiB + 99, 7, 0, std::span(data).first(4)).has_value());
  // The marker byte ends at kMiB + 100, while the data ends at 4.
  EXPECT_EQ(len(), kMiB + 100);
  EXPECT_EQ(read_bytes(*io_, kMiB + 99, 1), std::vector<std::uint8_t>{7});
  // The marker wins where the two overlap.
  ASSERT_TRUE(io_->write_with_marker(0, 0xFF, 0, data).has_value());
  // Had the marker been stored first, the data would have overwritten it and byte 0 would read
  // 0x5A.
  EXPECT_EQ(read_bytes(*io_, 0, 2), (std::vector<std::uint8_t>{0xFF, 0x5A}));
}

// The two writers need different ends. If the one for the lower page resized from a stale length
// after the other had grown the file, it would cut the higher page off again.
TEST_P(PageIoTest, TwoWritersPastTheEndBothLand) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // Ten pages a round keep both writes past the previous end: round 0 writes pages 200 and 205
    // and ends at 206, round 1 starts at 210.
    const std::uint32_t base = 200 + round * 10;
    PageSlot a = filled_slot(11), b = filled_slot(22);
    std::barrier start(2);
    std::thread first([&] {
      start.arrive_and_wait();
      EXPECT_TRUE(io_->write_page(page_slot_offset(base), a).has_value());
    });
    std::thread second([&] {
      start.arrive_and_wait();
      EXPECT_TRUE(io_->write_page(page_slot_offset(base + 5), b).has_value());
    });
    first.join();
    second.join();
    // The length must be the larger of the two ends, whichever thread finished last.
    EXPECT_EQ(len(), page_slot_offset(base + 6));
    EXPECT_EQ(read_slot(*io_, page_slot_offset(base)), a);
    EXPECT_EQ(read_slot(*io_, page_slot_offset(base + 5)), b);
  }
}

TEST_P(PageIoTest, ReadersSeeWholeSlotsWhileTheFileGrows) {
  PageSlot slot = filled_slot(9);
  ASSERT_TRUE(io_->write_page(page_slot_offset(1), slot).has_value());
  std::atomic<bool> done = false;
  std::thread reader([&] {
    while (!done.load()) {
      PageSlot got{};
      // An ASSERT in this lambda leaves the lambda only, so the first bad read ends the reader
      // while the growing loop below runs on.
      ASSERT_TRUE(io_->read_page(page_slot_offset(1), got).has_value());
      ASSERT_EQ(got, slot);
    }
  });
  // Page 128 starts at 512 + 128 * 8208 = 1051136, just past 1 MiB, so each of these writes grows
  // the file while page 1 is being read.
  for (std::uint32_t id = 128; id < 1000; id += 16) {
    ASSERT_TRUE(io_->write_page(page_slot_offset(id), slot).has_value());
  }
  done = true;
  reader.join();
}

// Runs each TEST_P above once per backend and names the runs Mmap and Memory in place of an index.
INSTANTIATE_TEST_SUITE_P(Backends, PageIoTest,
                         ::testing::Values(Backend{"Mmap", make_mmap},
                                           Backend{"Memory", make_memory}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::io
