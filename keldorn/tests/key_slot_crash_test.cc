// Crash test of the key-slot stores: a child process keeps a few keys live in a real
// store file, writing a new live key and tombstoning the oldest in turn, and reports
// each write that returned success on a pipe; the parent kills it with SIGKILL at
// random moments, reloads the store and checks that every slot holds its last reported
// state or the one step after it that was in flight, and that no erased key's bytes
// are left anywhere in the file. KELDORN_CRASH_KILLS sets the number of kills per
// store (200 by default, 100 under AddressSanitizer) for a longer run by hand.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "keldorn/atom_key_store.h"
#include "keldorn/region_key_store.h"
#include "keldorn/tests/key_slot_test_support.h"

namespace keldorn {
namespace {

using testing::kFileId;

// A fork under AddressSanitizer copies its huge shadow mappings, which makes each kill
// several times dearer; half the kills keep that run as short as the plain one.
#ifdef __SANITIZE_ADDRESS__
constexpr int kDefaultKills = 100;
#else
constexpr int kDefaultKills = 200;
#endif

// The wrapped key of owner `id`: distinct per owner and unlikely anywhere else in a
// store file, so a search of the raw file finds exactly this key's leftovers.
WrappedSlotKey key_of(std::uint64_t id) {
  WrappedSlotKey key{};
  std::uint64_t x = id * 0x9E3779B97F4A7C15ull + 0x7F4A7C159E3779B9ull;
  for (std::size_t i = 0; i < key.size(); ++i) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    key[i] = static_cast<std::uint8_t>(x >> 56);
  }
  return key;
}

struct LiveKey {
  std::uint64_t owner = 0;
  std::uint32_t slot = 0;
  std::uint64_t generation = 0;
};

// One completed write as the child reports it.
struct Event {
  std::uint64_t owner = 0;
  std::uint64_t generation = 0;
  std::uint32_t slot = 0;
  std::uint32_t state = 0;  // SlotState
};

struct AtomOps {
  using Store = AtomStore;
  static constexpr const char* kFile = "mem.keldorn-atomkeys";
  static constexpr bool kBatch = true;
  static StorageResult<Store> load(const std::string& path, std::span<const std::uint8_t> mac,
                                   bool create) {
    return AtomStore::load(path, kFileId, mac, create);
  }
  static StorageResult<LiveKey> put(Store& store, std::uint64_t owner) {
    auto slot = store.allocate_atom_slot();
    if (!slot) return std::unexpected(std::move(slot.error()));
    auto gen = store.write_live(*slot, owner, key_of(owner));
    if (!gen) return std::unexpected(std::move(gen.error()));
    return LiveKey{owner, *slot, *gen};
  }
  static bool erase(Store& store, std::span<const LiveKey> keys) {
    if (keys.size() == 1)
      return store.tombstone_atom_slot(keys[0].slot, keys[0].owner, keys[0].generation).has_value();
    std::vector<TombstoneRequest> requests;
    for (const auto& k : keys) requests.push_back({k.owner, k.slot, k.generation});
    auto receipts = store.tombstone_batch(requests);
    return receipts && receipts->size() == keys.size();
  }
  static StorageResult<std::vector<StorageResult<SlotRecord>>> read_all(const Store& store) {
    std::vector<std::uint32_t> slots(store.slot_count());
    for (std::uint32_t s = 0; s < slots.size(); ++s) slots[s] = s;
    return store.read_slots(slots);
  }
};

struct RegionOps {
  using Store = RegionStore;
  static constexpr const char* kFile = "mem.keldorn-regions";
  static constexpr bool kBatch = false;
  static StorageResult<Store> load(const std::string& path, std::span<const std::uint8_t> mac,
                                   bool create) {
    return RegionStore::load(path, kFileId, mac, create);
  }
  static StorageResult<LiveKey> put(Store& store, std::uint64_t owner) {
    auto r = store.reserve(owner, key_of(owner));
    if (!r) return std::unexpected(std::move(r.error()));
    return LiveKey{owner, r->slot, r->generation};
  }
  static bool erase(Store& store, std::span<const LiveKey> keys) {
    return store.tombstone_region_slot(keys[0].slot, keys[0].owner, keys[0].generation).has_value();
  }
  static StorageResult<std::vector<StorageResult<SlotRecord>>> read_all(const Store& store) {
    std::vector<StorageResult<SlotRecord>> slots;
    for (std::uint32_t s = 0; s < store.slot_count(); ++s) slots.push_back(store.read_slot(s));
    return slots;
  }
};

// SIGKILL leaves the page cache intact, so the flushes add nothing to what this test
// sees but time: a memory file system, where there is one, keeps the run short.
class CrashDir {
 public:
  CrashDir() {
    std::error_code ec;
    const auto base = std::filesystem::is_directory("/dev/shm", ec)
                          ? std::filesystem::path("/dev/shm")
                          : std::filesystem::temp_directory_path();
    std::string templ = (base / "keldorn-slotcrash-XXXXXX").string();
    EXPECT_NE(::mkdtemp(templ.data()), nullptr);
    path_ = templ;
  }
  ~CrashDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole file in one read, and a fast search of it: both run after every kill.
std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

bool holds(const std::vector<std::uint8_t>& bytes, const WrappedSlotKey& key) {
  return std::search(bytes.begin(), bytes.end(),
                     std::boyer_moore_horspool_searcher(key.begin(), key.end())) != bytes.end();
}

void report(int out, const Event& e) {
  if (write(out, &e, sizeof e) != sizeof e) _exit(7);
}

// Runs in the child until it is killed. Keeps at most three keys live: with three, the
// oldest is erased (every other time the two oldest in one batch, where the store has
// one), otherwise a new key for owner `next` is written.
template <class Ops>
[[noreturn]] void work_forever(const std::string& path, std::span<const std::uint8_t> mac,
                               std::deque<LiveKey> live, std::uint64_t next, int out) {
  auto store = Ops::load(path, mac, false);
  if (!store) _exit(2);
  for (std::uint64_t erasures = 0;;) {
    if (live.size() >= 3) {
      std::size_t n = Ops::kBatch && erasures++ % 2 == 1 ? 2 : 1;
      std::vector<LiveKey> batch(live.begin(), live.begin() + static_cast<std::ptrdiff_t>(n));
      if (!Ops::erase(*store, batch)) _exit(4);
      for (const auto& k : batch) {
        report(out, {k.owner, k.generation + 1, k.slot,
                     static_cast<std::uint32_t>(SlotState::Tombstoned)});
        live.pop_front();
      }
    } else {
      auto k = Ops::put(*store, next++);
      if (!k) _exit(3);
      report(out, {k->owner, k->generation, k->slot, static_cast<std::uint32_t>(SlotState::Live)});
      live.push_back(*k);
    }
  }
}

std::string describe(const SlotRecord& r) {
  return fmt::format("state {} owner {} gen {}", static_cast<int>(r.state), r.owner_id,
                     r.generation);
}

template <class Ops>
void run_crash_loop() {
  const char* env = std::getenv("KELDORN_CRASH_KILLS");
  const int kills = env ? std::atoi(env) : kDefaultKills;
  CrashDir dir;
  const std::string path = dir.file(Ops::kFile);
  const auto mac = testing::test_mac_key();
  std::uint32_t slot_count = 0;
  {
    auto store = Ops::load(path, mac, true);
    ASSERT_TRUE(store) << store.error().message();
    slot_count = store->slot_count();
  }
  // What the parent knows of each slot: the child's last report, or what the last check
  // found when a write in flight had landed unreported.
  std::vector<SlotRecord> known(slot_count);
  std::mt19937 rng(4242);
  std::size_t events = 0;
  std::size_t in_flight_seen = 0;
  for (int k = 0; k < kills; ++k) {
    std::deque<LiveKey> live;
    for (std::uint32_t s = 0; s < known.size(); ++s) {
      if (known[s].is_live()) live.push_back({known[s].owner_id, s, known[s].generation});
    }
    // Owners of each child are new, so a live owner from this range was written by it.
    const std::uint64_t base = static_cast<std::uint64_t>(k + 1) << 32;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      work_forever<Ops>(path, mac, live, base, fds[1]);
    }
    close(fds[1]);
    // Most kills land a random moment after the child's first write, so they hit
    // writes in flight whatever the machine's speed; one in eight may land while it
    // loads, which is when an interrupted tombstone is scrubbed.
    Event e;
    std::vector<std::uint64_t> erased;
    auto take = [&] {
      ++events;
      ASSERT_LT(e.slot, known.size());
      SlotRecord& r = known[e.slot];
      r.state = static_cast<SlotState>(e.state);
      r.generation = e.generation;
      if (r.is_live()) {
        r.owner_id = e.owner;
        r.wrapped_key = key_of(e.owner);
      } else {
        erased.push_back(e.owner);
        r.owner_id = 0;
        r.wrapped_key = {};
      }
    };
    if (k % 8 != 0) {
      pollfd pfd{.fd = fds[0], .events = POLLIN, .revents = 0};
      if (poll(&pfd, 1, 10000) == 1 && read(fds[0], &e, sizeof e) == sizeof e) take();
    }
    usleep(std::uniform_int_distribution<int>(0, 3000)(rng));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
    while (read(fds[0], &e, sizeof e) == sizeof e) take();
    close(fds[0]);

    // A reported tombstone has overwritten both copies before it was reported.
    auto raw = file_bytes(path);
    for (auto owner : erased) {
      ASSERT_FALSE(holds(raw, key_of(owner)))
          << "key of erased owner " << owner << " left in the file after kill " << k;
    }

    auto store = Ops::load(path, mac, false);
    ASSERT_TRUE(store) << "kill " << k << ": " << store.error().message();
    ASSERT_GE(store->slot_count(), known.size());
    known.resize(store->slot_count());
    std::vector<std::uint64_t> erased_in_flight;
    std::size_t moved = 0;
    auto slots = Ops::read_all(*store);
    ASSERT_TRUE(slots) << "kill " << k << ": " << slots.error().message();
    for (std::uint32_t s = 0; s < known.size(); ++s) {
      const auto& got = (*slots)[s];
      ASSERT_TRUE(got) << "slot " << s << " undecodable after kill " << k << ": "
                       << got.error().message();
      const SlotRecord& was = known[s];
      const bool same = got->state == was.state && got->generation == was.generation &&
                        (!was.is_live() ||
                         (got->owner_id == was.owner_id && got->wrapped_key == was.wrapped_key));
      if (same) continue;
      // Otherwise only the one step in flight may have landed: a tombstone of the
      // reported live key, or a new live key of this child over a non-live slot.
      ASSERT_EQ(got->generation, was.generation + 1)
          << "slot " << s << " after kill " << k << ": " << describe(*got) << ", reported "
          << describe(was);
      if (was.is_live()) {
        ASSERT_TRUE(got->is_tombstone()) << "slot " << s << " after kill " << k << ": "
                                         << describe(*got) << ", reported " << describe(was);
        erased_in_flight.push_back(was.owner_id);
      } else {
        ASSERT_TRUE(got->is_live()) << "slot " << s << " after kill " << k << ": " << describe(*got)
                                    << ", reported " << describe(was);
        ASSERT_GE(got->owner_id, base) << "slot " << s << " after kill " << k;
        ASSERT_EQ(got->wrapped_key, key_of(got->owner_id)) << "slot " << s << " after kill " << k;
      }
      ++moved;
      known[s] = *got;
      known[s].copy = 0;
    }
    ASSERT_LE(moved, Ops::kBatch ? 2u : 1u) << "more slots changed than one write in flight";
    in_flight_seen += moved;
    // Loading scrubs the sibling of a tombstone that landed before its second write.
    if (!erased_in_flight.empty()) {
      raw = file_bytes(path);
      for (auto owner : erased_in_flight) {
        ASSERT_FALSE(holds(raw, key_of(owner)))
            << "key of owner " << owner << " survived the load after kill " << k;
      }
    }
  }
  EXPECT_GT(events, 0u);
  std::printf("%zu writes reported, %zu found in flight over %d kills\n", events, in_flight_seen,
              kills);
}

TEST(KeySlotCrash, AtomStoreSlotsSurviveSigkillWholeOldOrWholeNew) {
  run_crash_loop<AtomOps>();
}

TEST(KeySlotCrash, RegionStoreSlotsSurviveSigkillWholeOldOrWholeNew) {
  run_crash_loop<RegionOps>();
}

}  // namespace
}  // namespace keldorn
