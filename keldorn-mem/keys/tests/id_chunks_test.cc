/*
 * Checks that for_each_id_chunk hands a list of ids to its callback in consecutive pieces of at
 * most kReadChunk, and that a walk can end early with an error. The first test joins the pieces
 * again and compares them with the input, so a lost, repeated or reordered id shows up. The second
 * walks one list twice, with a failing callback and then with a flag set from inside the callback.
 */
#include "keldorn-mem/keys/id_chunks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"

namespace keldorn::mem {
namespace {

std::vector<std::int64_t> ids_up_to(std::size_t count) {
  std::vector<std::int64_t> ids(count);
  // Counts from 1, so 3 gives 1, 2, 3 and 0 gives an empty vector.
  std::iota(ids.begin(), ids.end(), 1);
  return ids;
}

TEST(IdChunksTest, ChunksRunInOrderAndNoneIsLongerThanTheReadChunk) {
  struct Case {
    const char* name;
    std::size_t ids;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {"none", 0, {}},
      {"one", 1, {1}},
      {"exactly one chunk", kReadChunk, {kReadChunk}},
      {"one past a chunk", kReadChunk + 1, {kReadChunk, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::int64_t> ids = ids_up_to(c.ids);
    std::vector<std::size_t> sizes;
    std::vector<std::int64_t> seen;
    auto walked = for_each_id_chunk(ids, nullptr, [&](std::span<const std::int64_t> chunk) {
      sizes.push_back(chunk.size());
      seen.insert(seen.end(), chunk.begin(), chunk.end());
      return MemoryResult<void>{};
    });
    ASSERT_TRUE(walked.has_value());
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(seen, ids);
  }
}

TEST(IdChunksTest, AFailureOrACancelEndsTheWalkBeforeTheNextChunk) {
  // Two full chunks and one of a single id, so a walk that went on after the first would raise
  // calls above 1.
  const std::vector<std::int64_t> ids = ids_up_to(2 * kReadChunk + 1);
  std::size_t calls = 0;
  auto failed = for_each_id_chunk(ids, nullptr, [&](std::span<const std::int64_t>) {
    ++calls;
    return MemoryResult<void>(std::unexpected(MemoryError::text("chunk failed")));
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "chunk failed");
  EXPECT_EQ(calls, 1u);

  buffer::CancelFlag flag{0};
  calls = 0;
  auto cancelled = for_each_id_chunk(ids, &flag, [&](std::span<const std::int64_t>) {
    ++calls;
    // This callback still succeeds, so the error must come from the walk seeing the flag
    // afterwards.
    flag.store(1);
    return MemoryResult<void>{};
  });
  ASSERT_FALSE(cancelled.has_value());
  ASSERT_NE(cancelled.error().storage_error(), nullptr);
  EXPECT_EQ(cancelled.error().storage_error()->kind(), StorageErrorKind::Interrupted);
  EXPECT_EQ(calls, 1u);
}

}  // namespace
}  // namespace keldorn::mem
