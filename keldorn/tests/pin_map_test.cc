/*
 * Checks that pins are counted per id: two pins of one id need two releases, whether they come
 * singly or through lists, and the entry goes away at zero. The last test reads the region and
 * atom maps of one pin set through its erasure view, which must keep the two apart.
 */
#include "keldorn/pin_map.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "keldorn/database_pins.h"

namespace keldorn {
namespace {

TEST(PinMapTest, EachPinNeedsItsOwnRelease) {
  PinMap pins;
  pins.pin(7);
  pins.pin(7);
  EXPECT_EQ(pins.count(7), 2u);
  pins.unpin(7);
  EXPECT_TRUE(pins.pinned(7));
  pins.unpin(7);
  EXPECT_FALSE(pins.pinned(7));
  EXPECT_TRUE(pins.empty());
  pins.unpin(7);  // no entry: left alone
  EXPECT_EQ(pins.count(7), 0u);
}

TEST(PinMapTest, ListsCountRepeatsAndSkipUnknownIds) {
  PinMap pins;
  const std::uint64_t ids[] = {5, 9, 5};
  pins.pin_all(ids);
  EXPECT_EQ(pins.count(5), 2u);
  const std::uint64_t probe[] = {1, 9, 5};
  // The probe's order decides: 1 is not pinned, and 9 comes before 5.
  EXPECT_EQ(pins.first_pinned(probe), 9u);
  const std::uint64_t release[] = {42, 5, 9};
  pins.unpin_all(release);
  EXPECT_EQ(pins.count(5), 1u);
  EXPECT_FALSE(pins.pinned(9));
  const std::uint64_t rest[] = {5};
  pins.unpin_all(rest);
  EXPECT_TRUE(pins.empty());
  EXPECT_EQ(pins.first_pinned(probe), std::nullopt);
}

TEST(PinMapTest, ConcurrentPinsAndReleasesBalance) {
  PinMap pins;
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      pins.pin(3);
      const std::uint64_t ids[] = {4, 3};
      pins.pin_all(ids);
      pins.unpin_all(ids);
      pins.unpin(3);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_TRUE(pins.empty());
}

TEST(DatabasePinsTest, ErasureChecksSeeTheRightMap) {
  DatabasePins pins;
  pins.regions.pin(1);
  const std::uint64_t atoms[] = {6, 5};
  pins.atoms.pin_all(atoms);
  const ErasurePins& view = pins;
  EXPECT_TRUE(view.region_pinned(1));
  EXPECT_FALSE(view.region_pinned(5));
  const std::uint64_t batch[] = {1, 5, 6};
  // The atoms were pinned as 6, 5, yet 5 comes first in the batch; 1 is pinned as a region only
  // and doesn't count.
  EXPECT_EQ(view.first_pinned_atom(batch), 5u);
}

}  // namespace
}  // namespace keldorn
