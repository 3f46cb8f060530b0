/*
 * Checks that values taken out of one shared byte buffer outlive the builder that made it. The
 * tests fill a SharedBytes, take values from spans inside it, then let the builder go and read the
 * values back. Comparing data pointers tells values that refer to the buffer from those that hold
 * their own bytes. The buffer is written before values are taken, since long values read that same
 * memory.
 */
#include "keldorn-sql/types/shared_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keldorn-sql/types/tests/allocation_counter.h"

namespace keldorn::sql {
namespace {

// A buffer of 0, 1, 2, ... cut into parts of the given sizes, end to end.
struct CutBuffer {
  SharedBytes buffer;
  // Views into the buffer's memory. They stay usable while the builder or a long value taken from
  // it holds that memory, even after the builder has been moved from.
  std::vector<std::span<const std::uint8_t>> parts;
};

CutBuffer cut(const std::vector<std::size_t>& sizes) {
  CutBuffer out{SharedBytes(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0})), {}};
  std::span<std::uint8_t> bytes = out.buffer.bytes();
  // Contents wrap at 256: offset 300 holds 44.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    out.parts.push_back(bytes.subspan(at, size));
    at += size;
  }
  return out;
}

// Long parts are values over the buffer itself, short ones inline like any short blob,
// and every value reads its own bytes after the builder and the other values are gone.
TEST(SharedBytes, BlobsOfPartsOutliveTheBuilder) {
  // The sizes stand on both sides of the inline limit, so the strict > below is tested at
  // kInlineCapacity and at one byte more.
  const std::vector<std::size_t> sizes = {
      Value::kInlineCapacity + 1, 0, Value::kInlineCapacity, 1000, 300, 1};
  std::vector<Value> kept;
  std::vector<std::vector<std::uint8_t>> expected;
  {
    CutBuffer made = cut(sizes);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      Value blob = made.buffer.blob(made.parts[i]);
      ASSERT_EQ(blob.tag(), ValueTag::Blob);
      const bool shared = blob.bytes().data() == made.parts[i].data();
      EXPECT_EQ(shared, sizes[i] > Value::kInlineCapacity) << "part " << i;
      expected.emplace_back(made.parts[i].begin(), made.parts[i].end());
      // Every other value is dropped at once, so the buffer's references are counted
      // through drops in between.
      if (i % 2 == 0) kept.push_back(blob);
    }
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    // Only the even parts were kept, so kept[k] is part 2 * k: kept[2] is part 4, the one of 300
    // bytes.
    const std::vector<std::uint8_t>& want = expected[2 * k];
    const std::span<const std::uint8_t> got = kept[k].bytes();
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), want) << "kept " << k;
  }
  EXPECT_TRUE(identical(kept[0], Value::blob(expected[0])));
}

TEST(SharedBytes, TextsOfParts) {
  const std::string long_text(40, 'q');
  SharedBytes shared(long_text.size() + 3);
  char* at = reinterpret_cast<char*>(shared.bytes().data());
  long_text.copy(at, long_text.size());
  std::string_view("abc").copy(at + long_text.size(), 3);
  Value long_value = shared.text({at, long_text.size()});
  Value short_value = shared.text({at + long_text.size(), 3});
  EXPECT_EQ(long_value.as_text().data(), at);
  // Drops the builder's hold before the reads below, so that long_value alone keeps the buffer
  // alive.
  shared = SharedBytes();
  ASSERT_EQ(long_value.tag(), ValueTag::Text);
  EXPECT_TRUE(identical(long_value, Value::text(long_text)));
  EXPECT_TRUE(identical(short_value, Value::text("abc")));
}

TEST(SharedBytes, VectorsOfParts) {
  const std::vector<float> first = {1.5f, -2.0f, 3.25f};
  const std::vector<float> second = {};
  SharedBytes shared(first.size() * sizeof(float));
  // Using the buffer as floats needs its start to be aligned for float.
  float* at = reinterpret_cast<float*>(shared.bytes().data());
  std::copy(first.begin(), first.end(), at);
  Value whole = shared.vector({at, first.size()});
  Value empty = shared.vector({at, second.size()});
  shared = SharedBytes();
  ASSERT_EQ(whole.tag(), ValueTag::Vector);
  EXPECT_EQ(whole.as_vector().data(), at);
  EXPECT_TRUE(identical(whole, Value::vector(first)));
  EXPECT_TRUE(identical(empty, Value::vector(second)));
}

TEST(SharedBytes, TakingValuesAllocatesNothing) {
  CutBuffer made = cut(std::vector<std::size_t>(64, 100));
  std::vector<Value> values;
  // Reserved before the count is read, because a growing vector would allocate and hide what
  // blob() does.
  values.reserve(made.parts.size());
  const std::size_t before = testing::allocations_on_this_thread();
  for (auto part : made.parts) values.push_back(made.buffer.blob(part));
  EXPECT_EQ(testing::allocations_on_this_thread(), before);
}

TEST(SharedBytes, MovesKeepOneOwner) {
  CutBuffer made = cut({200});
  SharedBytes moved = std::move(made.buffer);
  EXPECT_TRUE(made.buffer.bytes().empty());
  SharedBytes assigned(16);
  assigned = std::move(moved);  // frees the 16 bytes, takes the 200
  Value blob = assigned.blob(made.parts[0]);
  // The builder lets go here, which leaves the blob as the last owner of the 200 bytes read below.
  assigned = SharedBytes();
  EXPECT_EQ(blob.bytes().size(), 200u);
  EXPECT_EQ(blob.bytes()[199], 199);
}

}  // namespace
}  // namespace keldorn::sql
