/*
 * Checks random_bytes within one process, where successive 16-byte blocks must differ, and across
 * fork, where the child's first block must differ from the parent's next one. A block is long
 * enough that a chance match is negligible.
 */
#include "keldorn-crypto/random.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <vector>

namespace keldorn::crypto {
namespace {

using Block = std::array<std::uint8_t, 16>;

Block draw() {
  Block b{};
  EXPECT_TRUE(random_bytes(b));
  return b;
}

TEST(RandomBytes, DrawsDoNotRepeatAcrossRefills) {
  // Far more than one refill's worth of 16-byte draws, plus odd sizes in between.
  std::set<Block> seen;
  for (int i = 0; i < 2000; ++i) {
    EXPECT_TRUE(seen.insert(draw()).second) << "draw " << i;
    // Sizes run from 0 to 36, which shifts later draws off 16-byte steps; the empty request must
    // succeed too.
    std::vector<std::uint8_t> odd(static_cast<std::size_t>(i % 37));
    EXPECT_TRUE(random_bytes(odd));
  }
  std::vector<std::uint8_t> large(10000);
  ASSERT_TRUE(random_bytes(large));
  EXPECT_FALSE(seen.contains(Block{}));
}

TEST(RandomBytes, ForkedChildDoesNotRepeatItsParentsStream) {
  (void)draw();  // the parent's generator is seeded before the fork
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Block b{};
    bool ok = static_cast<bool>(random_bytes(b));
    ssize_t written = write(fds[1], b.data(), b.size());
    // _exit skips the exit handlers and buffered output inherited from the parent, and the status
    // carries the child's result back.
    _exit(ok && written == static_cast<ssize_t>(b.size()) ? 0 : 1);
  }
  Block parent = draw();
  Block child{};
  ASSERT_EQ(read(fds[0], child.data(), child.size()), static_cast<ssize_t>(child.size()));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_NE(parent, child);
}

}  // namespace
}  // namespace keldorn::crypto
