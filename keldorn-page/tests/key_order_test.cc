// The key order against the plain definition (unsigned bytes, a proper prefix first),
// over keys around the eight-byte fast path: differing in the first word, in the
// byte after it, in a high byte, and prefixes on either side of eight bytes; and
// every short length against every other, a byte changed at each position, so the
// overlapping windows of keys under eight and up to sixteen bytes are covered.

#include "keldorn-page/key_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace keldorn::page {
namespace {

using Key = std::vector<std::uint8_t>;

std::strong_ordering reference(const Key& a, const Key& b) {
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end())) {
    return std::strong_ordering::less;
  }
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end())) {
    return std::strong_ordering::greater;
  }
  return std::strong_ordering::equal;
}

Key with_byte(std::size_t size, std::size_t at, std::uint8_t value) {
  Key key(size, 0x41);
  if (at < size) key[at] = value;
  return key;
}

TEST(KeyOrder, AgreesWithUnsignedBytewiseOrderAroundTheFirstWord) {
  std::vector<Key> keys;
  for (std::size_t size : {0, 1, 7, 8, 9, 15, 16, 17}) {
    keys.push_back(Key(size, 0x41));
    for (std::size_t at : {0, 6, 7, 8, 9, 15}) {
      for (std::uint8_t value : {0x00, 0x40, 0x42, 0x80, 0xFF}) {
        keys.push_back(with_byte(size, at, value));
      }
    }
  }
  for (const Key& a : keys) {
    for (const Key& b : keys) {
      ASSERT_EQ(compare_keys(a, b), reference(a, b)) << "sizes " << a.size() << " and " << b.size();
    }
  }
}

TEST(KeyOrder, AgreesWithUnsignedBytewiseOrderForEveryShortLengthAndPosition) {
  std::vector<Key> keys;
  for (std::size_t size = 0; size <= 18; ++size) {
    keys.push_back(Key(size, 0x41));
    for (std::size_t at = 0; at < size; ++at) {
      for (std::uint8_t value : {0x00, 0x40, 0x42, 0xFF})
        keys.push_back(with_byte(size, at, value));
    }
  }
  for (const Key& a : keys) {
    for (const Key& b : keys) {
      ASSERT_EQ(compare_keys(a, b), reference(a, b)) << "sizes " << a.size() << " and " << b.size();
    }
  }
}

}  // namespace
}  // namespace keldorn::page
