// Crash test of the engine's remember, batch remember and forget on an encrypted
// region: a child process opens the database and the engine (so recovery runs at every
// open), then remembers single atoms, remembers keyed batches and forgets earlier atoms
// in turn, reporting each call that returned success on a pipe (a forget with the
// wrapped key bytes it destroyed); the parent kills it with SIGKILL at a random moment.
// At the end the parent reopens the engine and checks that every acknowledged remember
// reads back authentic, that every acknowledged forget is missing with its key bytes
// gone from the key-slot file, that every stored atom is whole and that no live key
// slot lacks its row. KELDORN_CRASH_KILLS sets the number of kills (200 by default, 100
// under AddressSanitizer, whose forks are dearer) for a longer run by hand.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "keldorn-mem/engine/region_open.h"
#include "keldorn-mem/engine/tests/ops_fixture.h"
#include "keldorn-mem/open/open_engine.h"
#include "keldorn-mem/reads/verify.h"
#include "keldorn-mem/writes/forget.h"
#include "keldorn-mem/writes/remember.h"
#include "keldorn-mem/writes/tests/crash_round.h"
#include "keldorn/tests/key_slot_test_support.h"

namespace keldorn::mem {
namespace {

// One report: a remembered id, a forget about to start, or a forgotten id with its key
// bytes.
enum class Report : std::uint8_t { Remembered, Forgetting, Forgot };
struct Event {
  Report report = Report::Remembered;
  std::int64_t id = 0;
  WrappedSlotKey key{};
};

void send(int fd, const Event& event) {
  if (write(fd, &event, sizeof event) != sizeof event) _exit(3);
}

[[noreturn]] void operate_until_killed(DatabaseBuilder builder, std::uint32_t round, int ready,
                                       int acks) {
  auto db = std::move(builder).open_database();
  if (!db) _exit(2);
  auto engine = open_engine(*db);
  if (!engine) _exit(4);
  auto attached = open_encrypted_region(**engine, "vault",
                                        std::make_shared<MockEmbedder>(8, DistanceMetric::Cosine));
  if (!attached) _exit(5);
  auto region = lookup_region(**engine, "vault");
  if (!region) _exit(6);
  std::vector<std::int64_t> live;
  {
    auto conn = sql::Connection::open(**db);
    if (!conn) _exit(7);
    auto rows =
        (*conn)->query(fmt::format("SELECT id FROM {} ORDER BY id", region->atoms_table), {});
    if (!rows) _exit(7);
    for (const auto& row : rows->rows) live.push_back(row[0].as_integer());
  }
  char byte = 1;
  if (write(ready, &byte, 1) != 1) _exit(3);
  for (std::uint32_t step = 0;; ++step) {
    const std::string tag = fmt::format("{}-{}", round, step);
    // Each round starts with another of the three calls, so a kill finds each in flight.
    switch ((step + round) % 3) {
      case 0: {
        auto id = remember(**engine, "vault", testing::test_atom("single " + tag), {}, nullptr);
        if (!id) _exit(8);
        live.push_back(*id);
        send(acks, {.report = Report::Remembered, .id = *id});
        break;
      }
      case 1: {
        std::vector<BatchEntry> entries;
        entries.push_back({testing::test_atom("batch a " + tag), "a" + tag});
        entries.push_back({testing::test_atom("batch b " + tag), "b" + tag});
        auto outcomes = remember_batch(**engine, "vault", std::move(entries));
        if (!outcomes) _exit(9);
        for (const auto& outcome : *outcomes) {
          live.push_back(outcome.id);
          send(acks, {.report = Report::Remembered, .id = outcome.id});
        }
        break;
      }
      default: {  // forget the oldest atom the child knows
        if (live.empty()) break;
        const std::int64_t victim = live.front();
        auto conn = sql::Connection::open(**db);
        if (!conn) _exit(7);
        auto rows = (*conn)->query(
            fmt::format("SELECT key_slot FROM {} WHERE id = {}", region->atoms_table, victim), {});
        if (!rows || rows->rows.empty()) _exit(10);
        auto record =
            (*db)->read_atom_record(static_cast<std::uint32_t>(rows->rows[0][0].as_integer()));
        if (!record) _exit(10);
        (*conn)->close();
        const std::int64_t ids[] = {victim};
        send(acks, {.report = Report::Forgetting, .id = victim});
        auto report = forget(**engine, "vault", ids, false, nullptr);
        if (!report || report->rows_deleted != 1) _exit(11);
        live.erase(live.begin());
        send(acks, {.report = Report::Forgot, .id = victim, .key = record->wrapped_key});
        break;
      }
    }
  }
}

class MemoryOpsCrashTest : public testing::OpsTest {};

TEST_F(MemoryOpsCrashTest, KilledWritesAndForgetsLeaveWholeAtomsOrNone) {
  start();
  ASSERT_TRUE(open_encrypted_region(*engine, "vault", mock()).has_value());
  name = "vault";
  engine.reset();
  db.reset();

  std::random_device seed_source;
  const unsigned seed = seed_source();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937 random(seed);
  std::set<std::int64_t> remembered;
  std::map<std::int64_t, WrappedSlotKey> forgotten;
  // Atoms whose forget was in flight at a kill: present and whole, or gone.
  std::set<std::int64_t> uncertain;
  const int kills = testing::crash_kill_count();
  for (int round = 0; round < kills; ++round) {
    testing::CrashRound child;
    ASSERT_TRUE(child.start([&](int ready, int reports) {
      operate_until_killed(builder(true), static_cast<std::uint32_t>(round), ready, reports);
    }));
    ASSERT_TRUE(child.wait_ready()) << "the child could not open the engine";
    Event event;
    std::optional<std::int64_t> in_flight;
    auto absorb = [&](const Event& e) {
      switch (e.report) {
        case Report::Remembered:
          remembered.insert(e.id);
          break;
        case Report::Forgetting:
          in_flight = e.id;
          break;
        case Report::Forgot:
          remembered.erase(e.id);
          forgotten[e.id] = e.key;
          in_flight.reset();
          break;
      }
    };
    // Every eighth round waits for an acknowledged forget first, so some kills land after
    // forgets however slow the machine is; the others land anywhere from the open on.
    if (round % 8 == 0) {
      bool forgot = false;
      while (!forgot) {
        if (!child.poll_report(30000) || !child.read_report(&event, sizeof event)) {
          FAIL() << "the child acknowledged no forget in 30 s";
        }
        absorb(event);
        forgot = event.report == Report::Forgot;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    int status = child.kill_child();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself, status " << status;
    while (child.read_report(&event, sizeof event)) absorb(event);
    if (in_flight) {
      remembered.erase(*in_flight);
      uncertain.insert(*in_flight);
    }
  }

  reopen_database();
  open_memory_engine();
  ASSERT_TRUE(open_encrypted_region(*engine, "vault", mock()).has_value());
  EXPECT_FALSE(remembered.empty());
  EXPECT_FALSE(forgotten.empty());
  std::vector<std::int64_t> acknowledged(remembered.begin(), remembered.end());
  for (const auto& [id, key] : forgotten) acknowledged.push_back(id);
  auto verdicts = verify_atoms(*engine, name, acknowledged);
  ASSERT_TRUE(verdicts.has_value()) << verdicts.error().message();
  for (const auto& verdict : *verdicts) {
    const bool gone = forgotten.contains(verdict.atom_id);
    EXPECT_EQ(verdict.verdict, gone ? IntegrityVerdict::Missing : IntegrityVerdict::Authentic)
        << "atom " << verdict.atom_id;
  }
  const auto file = keldorn::testing::read_file(db->key_slot_stores().atom_store_path());
  for (const auto& [id, key] : forgotten) {
    EXPECT_EQ(std::search(file.begin(), file.end(), key.begin(), key.end()), file.end())
        << "the key bytes of forgotten atom " << id << " are still in the key-slot file";
  }
  // Whatever was in flight at a kill is whole or gone: every row opens, every live slot
  // has its row.
  const std::vector<std::int64_t> stored = stored_ids();
  auto all = verify_atoms(*engine, name, stored);
  ASSERT_TRUE(all.has_value());
  for (const auto& verdict : *all) {
    EXPECT_EQ(verdict.verdict, IntegrityVerdict::Authentic) << "atom " << verdict.atom_id;
  }
  auto lock = db->key_slot_stores().lock_atom_store();
  auto store = lock.store(false);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ((*store)->list_live()->size(), stored.size());
}

}  // namespace
}  // namespace keldorn::mem
