// The in-memory backend keeps only the chunks that were written, and decorators over it
// see their calls.

#include "keldorn-io/memory_page_io.h"

#include <gtest/gtest.h>

#include "keldorn-io/forwarding_page_io.h"

namespace keldorn::io {
namespace {

TEST(MemoryPageIoTest, LargeFilesCostOnlyTheirWrittenChunks) {
  MemoryPageIo io;
  EXPECT_EQ(io.file_len().value(), 0u);
  const std::uint64_t tebibyte = std::uint64_t{1} << 40;
  ASSERT_TRUE(io.set_file_len(tebibyte).has_value());
  EXPECT_EQ(io.resident_bytes(), 0u);

  const std::vector<std::uint8_t> data(100000, 0x77);  // spans two chunks
  ASSERT_TRUE(io.write_at(tebibyte - 70000, data).has_value());
  EXPECT_EQ(io.file_len().value(), tebibyte + 30000);
  // In units of 65536 bytes the write covers the last 4464 bytes of one, a whole one and 30000
  // bytes of a third, so three is the most it may cost.
  EXPECT_LE(io.resident_bytes(), 3u * 65536);

  std::vector<std::uint8_t> got(100001);
  // Starts one byte before the data, at a byte that was not written and must read as zero, and
  // ends exactly at the end of the file.
  ASSERT_TRUE(io.read_at(tebibyte - 70001, got).has_value());
  EXPECT_EQ(got.front(), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 1, got.end()), data);

  // A cut must release memory too: the one byte left may keep at most one unit.
  ASSERT_TRUE(io.set_file_len(1).has_value());
  EXPECT_LE(io.resident_bytes(), 65536u);
}

}  // namespace
}  // namespace keldorn::io

namespace keldorn::io {
namespace {

// The shape of the recording decorators that tests of the commit path build.
class CountingPageIo final : public ForwardingPageIo {
 public:
  using ForwardingPageIo::ForwardingPageIo;

  StorageResult<void> write_batch(std::span<const PageWriteRef> items) override {
    ++batches;
    return ForwardingPageIo::write_batch(items);
  }
  StorageResult<void> sync_storage() override {
    ++syncs;
    return ForwardingPageIo::sync_storage();
  }

  int batches = 0;
  int syncs = 0;
};

TEST(ForwardingPageIoTest, DecoratorSeesItsCallsAndPassesEverythingOn) {
  CountingPageIo io(std::make_unique<MemoryPageIo>());
  PageSlot slot;
  slot.fill(3);
  // The refs only view `slot`, which has to stay alive until write_batch returns. Page 2 comes
  // first, so the file's end must come from the largest offset and not from the last item.
  std::vector<PageWriteRef> refs = {{page_slot_offset(2), slot}, {page_slot_offset(0), slot}};
  ASSERT_TRUE(io.write_batch(refs).has_value());
  // Byte 0 lies in the 512-byte header, so page 0, which starts at offset 512, keeps its contents.
  ASSERT_TRUE(io.write_at(0, std::vector<std::uint8_t>{9}).has_value());
  ASSERT_TRUE(io.sync_storage().has_value());
  EXPECT_EQ(io.batches, 1);
  EXPECT_EQ(io.syncs, 1);
  EXPECT_EQ(io.file_len().value(), page_slot_offset(3));
  PageSlot got{};
  ASSERT_TRUE(io.read_page(page_slot_offset(2), got).has_value());
  EXPECT_EQ(got, slot);
  std::uint8_t first = 0;
  ASSERT_TRUE(io.inner().read_at(0, std::span(&first, 1)).has_value());
  EXPECT_EQ(first, 9);
}

}  // namespace
}  // namespace keldorn::io
