// The in-memory backend keeps only the chunks that were written.

#include "keldorn-io/memory_page_io.h"

#include <gtest/gtest.h>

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
  EXPECT_LE(io.resident_bytes(), 3u * 65536);

  std::vector<std::uint8_t> got(100001);
  ASSERT_TRUE(io.read_at(tebibyte - 70001, got).has_value());
  EXPECT_EQ(got.front(), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 1, got.end()), data);

  ASSERT_TRUE(io.set_file_len(1).has_value());
  EXPECT_LE(io.resident_bytes(), 65536u);
}

}  // namespace
}  // namespace keldorn::io
