/*
 * Reads files of chosen sizes back and compares three views of them: the text written, the buffer
 * returned and the pieces handed to the callback. The sizes lie on and around the 1 MiB piece
 * boundary, and one is far above it. Each test has its own temporary directory, removed
 * afterwards.
 */
#include "keldorn-mcp/model_cache/file_contents.h"

#include <gtest/gtest.h>

#include "keldorn-mcp/model_cache/tests/hub_fixture.h"

namespace keldorn::mcp {
namespace {

struct SizeCase {
  const char* name;
  std::size_t size;
};

class ReadFileContents : public ::testing::TestWithParam<SizeCase> {
 public:
  void SetUp() override { dir_ = testing::make_temp_dir("keldorn-file-contents"); }
  void TearDown() override { testing::remove_tree(dir_); }

 protected:
  std::string dir_;
};

// What the digests see must be exactly what comes back, piece after piece, whatever
// the file's size against the read piece and the huge-page threshold.
TEST_P(ReadFileContents, PiecesSeenAreTheContentsReturned) {
  std::string text(GetParam().size, '\0');
  // The pattern mostly counts up but skips at times (bytes 42 and 43 hold 42 and 44), so a lost or
  // doubled byte shifts what follows and shows in the comparison.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>((i * 131) >> 7);
  const std::string path = dir_ + "/file";
  testing::write_text(path, text);
  std::string seen;
  std::size_t pieces = 0;
  auto contents = read_file_contents(path, [&](std::span<const std::uint8_t> piece) {
    EXPECT_FALSE(piece.empty());
    seen.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    ++pieces;
  });
  ASSERT_TRUE(contents) << contents.error().os_text();
  EXPECT_EQ(std::string(contents->begin(), contents->end()), text);
  EXPECT_EQ(seen, text);
  // The size divided by 1 MiB and rounded up: 0 bytes give no call at all, 1 MiB gives one, 1 MiB
  // plus a byte gives two.
  EXPECT_EQ(pieces, (text.size() + (1u << 20) - 1) >> 20);
  // The callback may be left out.
  auto plain = read_file_contents(path);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), text.size());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadFileContents,
                         ::testing::Values(SizeCase{"Empty", 0}, SizeCase{"OneByte", 1},
                                           SizeCase{"OnePiece", 1u << 20},
                                           SizeCase{"OnePieceAndAByte", (1u << 20) + 1},
                                           SizeCase{"SeveralPieces", (5u << 19) + 3},
                                           SizeCase{"HugePageBuffer", (17u << 20) + 5}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           return info.param.name;
                         });

TEST(ReadFileContentsErrors, MissingFileIsAnError) {
  auto contents = read_file_contents("/nonexistent-keldorn-dir/file");
  ASSERT_FALSE(contents);
}

}  // namespace
}  // namespace keldorn::mcp
