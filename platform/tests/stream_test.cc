/*
 * Drives write_all and read_some over real pipes, closing one end where a test needs end of input
 * or a broken pipe.
 */
#include "platform/stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

namespace keldorn::platform {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace stream_test {

// The span borrows the text, which must outlive it; a literal does.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(StreamTest, WriteAllThenReadSomeUntilEndOfInput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(write_all(fds[1], bytes_of("hello\n")));
  ::close(fds[1]);
  std::array<std::uint8_t, 64> buffer{};
  auto first = read_some(fds[0], buffer);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + *first), "hello\n");
  // The write end is closed by now; were it still open, this read would block instead of returning
  // 0.
  auto end = read_some(fds[0], buffer);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
  ::close(fds[0]);
}

TEST(StreamTest, ClosedDescriptorReadsAsEndOfInput) {
  std::array<std::uint8_t, 8> buffer{};
  auto got = read_some(-1, buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);
}

TEST(StreamTest, WriteToAPipeWithoutReaderIsAnError) {
  // Must precede the write, as SIGPIPE by default ends the process before an error can be
  // returned.
  ignore_broken_pipe_signal();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  auto written = write_all(fds[1], bytes_of("x"));
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find("cannot write standard output"), std::string::npos);
  ::close(fds[1]);
}

}  // namespace stream_test
}  // namespace
}  // namespace keldorn::platform
