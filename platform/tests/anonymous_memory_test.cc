/*
 * Checks anonymous mappings across page and huge page boundaries, from zeroed contents through
 * writes to unmapping, and then the refused sizes.
 */
#include "platform/anonymous_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace keldorn::platform {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// True when no byte of the region is mapped any more.
bool unmapped(std::span<std::uint8_t> region) {
  // mincore fills one status byte per page, so the count rounds up: 4097 bytes need 2.
  std::vector<unsigned char> resident((region.size() + 4095) / 4096);
  // mincore fails with ENOMEM when the range holds unmapped memory; any other failure does not
  // count.
  return ::mincore(region.data(), region.size(), resident.data()) != 0 && errno == ENOMEM;
}

TEST(AnonymousMemory, RegionsAreZeroWritableAndAlignedWhenTheySpanAHugePage) {
  // The sizes sit on and beside both boundaries; the last is 19 MiB, nine and a half huge pages.
  const std::size_t sizes[] = {1, 4096, 4097, kHugePage - 1, kHugePage, 19456 * 1024};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    auto region = map_anonymous_memory(size);
    ASSERT_TRUE(region) << region.error().message();
    ASSERT_EQ(region->size(), size);
    EXPECT_TRUE(std::all_of(region->begin(), region->end(), [](std::uint8_t b) { return b == 0; }));
    auto address = reinterpret_cast<std::uintptr_t>(region->data());
    EXPECT_EQ(address % 4096, 0u);
    if (size >= kHugePage) {
      EXPECT_EQ(address % kHugePage, 0u);
    }
    // For 4097 bytes the last byte lies on a second page, so this proves the tail is mapped too.
    region->back() = 0xa5;
    EXPECT_EQ(region->back(), 0xa5);
    region->front() = 0x5a;
    EXPECT_EQ(region->front(), 0x5a);
    unmap_anonymous_memory(*region);
    // The span still holds the old address, which may be queried but no longer read.
    EXPECT_TRUE(unmapped(*region));
  }
}

TEST(AnonymousMemory, RefusesAnEmptyOrImpossibleRegion) {
  auto empty = map_anonymous_memory(0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), OsErrorKind::InvalidInput);
  // 2^62 bytes exceed the address space of a process.
  auto impossible = map_anonymous_memory(std::size_t{1} << 62);
  ASSERT_FALSE(impossible);
  EXPECT_EQ(impossible.error().kind(), OsErrorKind::OutOfMemory);
  unmap_anonymous_memory({});
}

}  // namespace
}  // namespace keldorn::platform
