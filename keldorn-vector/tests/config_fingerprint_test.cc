/*
 * Pins the byte layout hashed into a configuration fingerprint and shows that changed settings
 * change the result. Offsets are written as literal numbers, so moving a field fails here.
 */
#include "keldorn-vector/config_fingerprint.h"

#include <gtest/gtest.h>

#include <cstring>

#include "keldorn-vector/ann_index.h"

namespace keldorn::vector {
namespace {

TEST(ConfigFingerprintTest, PreimageIsTheLabelThenEveryFieldInOrder) {
  lorix_ann::LorixConfig c = default_ann_config(2);
  // All eight bytes differ, so a value read from a shifted offset or in another byte order cannot
  // match.
  c.m_local = 0x0102030405060708ULL;
  c.seed = 0x1122334455667788ULL;
  c.alpha = 1.5f;
  const auto bytes = fingerprint_preimage(c);
  ASSERT_EQ(bytes.size(), kFingerprintPreimageSize);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 24), "keldorn.ann.segconfig.v1");
  std::uint64_t m_local = 0;
  std::memcpy(&m_local, bytes.data() + 24, 8);
  EXPECT_EQ(m_local, c.m_local);
  float alpha = 0;
  // The label takes 24 bytes and alpha follows 32 bytes of fields that begin with m_local, which
  // puts it at 56.
  std::memcpy(&alpha, bytes.data() + 24 + 32, 4);
  EXPECT_EQ(alpha, 1.5f);
  EXPECT_EQ(bytes[24 + 32 + 8 + 16], 2);  // metric, after beam_width and the ranking limit
  std::uint64_t seed = 0;
  std::memcpy(&seed, bytes.data() + 129, 8);
  EXPECT_EQ(seed, c.seed);
}

TEST(ConfigFingerprintTest, EveryFieldAndMetricChangesIt) {
  const auto base = default_ann_config(0);
  auto sigma = base;
  sigma.sigma_high = 0.002f;
  auto seed = base;
  seed.seed += 1;
  const auto f = config_fingerprint(base);
  EXPECT_NE(f, config_fingerprint(sigma));
  EXPECT_NE(f, config_fingerprint(seed));
  EXPECT_NE(f, config_fingerprint(default_ann_config(1)));
  EXPECT_NE(config_fingerprint(default_ann_config(1)), config_fingerprint(default_ann_config(2)));
  // Equal settings must give an equal fingerprint, otherwise the inequalities above would prove
  // nothing.
  EXPECT_EQ(f, config_fingerprint(default_ann_config(0)));
}

}  // namespace
}  // namespace keldorn::vector
