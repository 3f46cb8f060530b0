/*
 * Checks how FrameReader cuts a byte stream into newline-terminated frames under a size limit. A
 * scripted source feeds it bytes in chosen pieces, so a frame can be split across reads or a read
 * can fail at a known point. read_all drains the reader, and each table row compares both the
 * frames and the error that ended them. A separate test reads one frame of 10 MiB, exactly its
 * limit.
 */
#include "keldorn-mcp/server/stdio/frame_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace keldorn::mcp {
namespace {

// Hands out the given chunks one read at a time, then end of input. A chunk of
// "<fail>" is a read error, so a test can see whether the reader asked for more.
FrameReader::Source chunks(std::vector<std::string> parts) {
  // The script and its position sit behind a shared pointer because the lambda's call operator is
  // const, and so that a copied source goes on from the same place.
  auto state =
      std::make_shared<std::pair<std::vector<std::string>, std::size_t>>(std::move(parts), 0);
  return [state](std::span<std::uint8_t> out) -> platform::PlatformResult<std::size_t> {
    auto& [all, next] = *state;
    if (next == all.size()) return std::size_t{0};
    std::string& part = all[next];
    // The failing chunk is not consumed, so each later read fails as well.
    if (part == "<fail>") {
      return std::unexpected(platform::PlatformError(platform::OsErrorKind::Other, 0, "asked"));
    }
    // A chunk larger than the buffer goes out over several reads, and next moves on once the chunk
    // is used up. An empty chunk in a script would return 0 and so look like end of input.
    std::size_t n = std::min(part.size(), out.size());
    std::copy_n(part.begin(), n, out.begin());
    part.erase(0, n);
    if (part.empty()) ++next;
    return n;
  };
}

// Frames read before a failure are still returned, so a case can check both. On a clean end, which
// the reader reports as an empty optional, error is left untouched.
std::vector<std::string> read_all(FrameReader& reader, std::string& error) {
  std::vector<std::string> frames;
  while (true) {
    auto frame = reader.next();
    if (!frame) {
      error = frame.error();
      return frames;
    }
    if (!*frame) return frames;
    frames.push_back(**frame);
  }
}

struct FrameCase {
  const char* name;
  std::vector<std::string> input;
  std::vector<std::string> frames;
  std::string error;

  friend void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }
};

class FrameReaderTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameReaderTest, CutsFrames) {
  FrameReader reader(chunks(GetParam().input), 8);
  std::string error;
  EXPECT_EQ(read_all(reader, error), GetParam().frames);
  EXPECT_EQ(error, GetParam().error);
}

// All rows run with a limit of 8 bytes, line feed excluded. "1234567" and its carriage return make
// 8 and pass; "12345678" and its carriage return make 9 and fail, though the return would have
// been dropped. In OneOverFailsBeforeTheLineFeed the ninth byte must end the reading, since one
// more read would give "asked" instead.
INSTANTIATE_TEST_SUITE_P(
    Framing, FrameReaderTest,
    ::testing::Values(FrameCase{"EmptyInputEndsAtOnce", {}, {}, ""},
                      FrameCase{"LinesAcrossReads", {"ab", "c\nde", "f\n"}, {"abc", "def"}, ""},
                      FrameCase{"FinalCarriageReturnDropped", {"ab\r\n\r\n"}, {"ab", ""}, ""},
                      FrameCase{"InnerCarriageReturnKept", {"a\rb\n"}, {"a\rb"}, ""},
                      FrameCase{"EmptyLines", {"\n\n"}, {"", ""}, ""},
                      FrameCase{"ExactlyTheLimit", {"12345678\n"}, {"12345678"}, ""},
                      FrameCase{"CarriageReturnCountsTowardTheLimit",
                                {"1234567\r\n", "12345678\r\n"},
                                {"1234567"},
                                "stdio frame exceeds 8 bytes"},
                      FrameCase{"OneOverFailsBeforeTheLineFeed",
                                {"1234", "56789", "<fail>"},
                                {},
                                "stdio frame exceeds 8 bytes"},
                      FrameCase{"EndInsideAFrame",
                                {"ok\npart"},
                                {"ok"},
                                "stdio frame ended before newline delimiter"},
                      FrameCase{"ReadErrorKeepsItsMessage", {"a\n", "<fail>"}, {"a"}, "asked"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameReaderLargeTest, FrameOfTheFullLimitSpanningManyReads) {
  const std::size_t limit = 10485760;
  std::string line(limit, 'x');
  // The line feed comes in a chunk of its own, so the reader holds a full limit of bytes with no
  // delimiter yet and must still ask for more.
  FrameReader reader(chunks({line, "\n"}), limit);
  auto frame = reader.next();
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ((*frame)->size(), limit);
}

}  // namespace
}  // namespace keldorn::mcp
