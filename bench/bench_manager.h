// A transaction manager over a fresh store for the benchmarks: in memory, or on a new
// memory-mapped file, with fixed test keys and the given commit mode.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "keldorn-crypto/key_hierarchy.h"
#include "keldorn-io/memory_page_io.h"
#include "keldorn-io/mmap_io.h"
#include "keldorn-txn/manager.h"
#include "platform/file.h"

namespace keldorn::bench {

inline txn::ManagerHandle new_bench_manager(const std::string& path = "",
                                            std::uint8_t commit_mode = 0) {
  std::array<std::uint8_t, 32> data_key{};
  std::array<std::uint8_t, 32> mac_key{};
  data_key.fill(1);
  mac_key.fill(2);
  auto tag = crypto::compute_key_check(mac_key, data_key);
  std::array<std::uint8_t, 32> check{};
  std::copy(tag.begin(), tag.end(), check.begin());
  std::unique_ptr<io::PageIo> storage;
  if (path.empty()) {
    storage = std::make_unique<io::MemoryPageIo>();
  } else {
    auto file = platform::File::open(path, platform::OpenOptions::create_exclusive());
    if (!file) std::abort();
    storage = std::move(io::MmapPageIo::open(std::move(*file)).value());
  }
  auto manager =
      txn::create_manager(std::move(storage), data_key, mac_key, 1, 7, check, 4096, commit_mode);
  if (!manager) std::abort();
  return std::move(*manager);
}

}  // namespace keldorn::bench
