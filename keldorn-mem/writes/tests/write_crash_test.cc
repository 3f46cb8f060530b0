// Crash test of write_live_batch on an encrypted region: a child process writes batches
// of sealed atoms in transactions of their own and reports each committed batch on a
// pipe; the parent kills it with SIGKILL at a random moment. At the end it reopens the
// database and checks that every stored atom opens whole under its live key slot (no
// row without its key), that every reported batch is there in full, that nothing half
// written reads as an atom, and that once the engine's recovery has run at open no
// live key slot is left without its row. KELDORN_CRASH_KILLS sets the number of kills (200 by
// default, 100 under AddressSanitizer, whose forks are dearer) for a longer run by hand.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "keldorn-mem/engine/region_open.h"
#include "keldorn-mem/engine/tests/engine_test_support.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/sealed/sealed_atoms.h"
#include "keldorn-mem/writes/atom_writes.h"
#include "keldorn-mem/writes/tests/crash_round.h"

namespace keldorn::mem {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace write_crash_test {

constexpr int kAtomsPerBatch = 3;

std::string text_of(std::uint32_t batch, int item) {
  return fmt::format("batch {} item {} of the crash test", batch, item);
}

AtomInput crash_atom(std::uint32_t batch, int item) {
  AtomInput input;
  input.text = text_of(batch, item);
  input.kind = "fact";
  input.payload = sql::JsonTree::object({{"batch", sql::JsonTree::number(std::to_string(batch))},
                                         {"item", sql::JsonTree::number(std::to_string(item))}});
  input.confidence = 1.0f;
  return input;
}

// The child: writes batches until it is killed; reports each committed batch number.
[[noreturn]] void write_until_killed(DatabaseBuilder builder, const Region& region,
                                     std::uint32_t first_batch, int ready_fd, int ack_fd) {
  auto db = std::move(builder).open_database();
  if (!db) _exit(3);
  auto conn = sql::Connection::open(**db);
  if (!conn) _exit(4);
  char ready = 'r';
  if (write(ready_fd, &ready, 1) != 1) _exit(5);
  for (std::uint32_t batch = first_batch;; ++batch) {
    std::vector<AtomInput> atoms;
    for (int item = 0; item < kAtomsPerBatch; ++item) atoms.push_back(crash_atom(batch, item));
    auto vectors = embed_passages("vault", region, atoms, nullptr);
    if (!vectors) _exit(6);
    DatabaseHandle session(*db);
    if (!(*conn)->execute_sql("BEGIN")) _exit(7);
    PendingAtomSlots pending(&session);
    auto ids = track(pending, write_live_batch(**db, **conn, region, std::move(atoms),
                                               std::move(*vectors), pending, nullptr));
    if (!ids) _exit(8);
    if (!(*conn)->execute_sql("COMMIT")) _exit(9);
    if (write(ack_fd, &batch, sizeof batch) != sizeof batch) _exit(10);
  }
}

class WriteCrashTest : public testing::EngineTest {};

TEST_F(WriteCrashTest, KilledBatchesLeaveWholeAtomsOrNone) {
  start();
  ASSERT_TRUE(open_encrypted_region(*engine, "vault", mock()).has_value());
  auto found = lookup_region(*engine, "vault");
  ASSERT_TRUE(found.has_value());
  const Region region = *found;
  engine.reset();
  db.reset();

  std::random_device seed_source;
  unsigned seed = seed_source();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937 random(seed);
  std::set<std::uint32_t> acknowledged;
  std::uint32_t next_batch = 0;
  const int kills = testing::crash_kill_count();
  for (int round = 0; round < kills; ++round) {
    testing::CrashRound child;
    ASSERT_TRUE(child.start([&](int ready, int reports) {
      write_until_killed(builder(true), region, next_batch, ready, reports);
    }));
    ASSERT_TRUE(child.wait_ready()) << "the child could not open the database";
    // Every eighth round waits for a committed batch first, so some kills land after
    // commits however slow the machine is; the others land anywhere from the open on.
    if (round % 8 == 0) {
      ASSERT_TRUE(child.poll_report(30000)) << "the child committed no batch in 30 s";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    int status = child.kill_child();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself, status " << status;
    std::uint32_t batch = 0;
    while (child.read_report(&batch, sizeof batch)) {
      acknowledged.insert(batch);
      next_batch = std::max(next_batch, batch + 1);
    }
    // A batch the child began but never reported may have committed; its number is not
    // reused, so each text names one attempt.
    next_batch += 1;
  }

  reopen_database();
  auto stored =
      rows("SELECT id, sealed, key_slot, key_gen FROM memory_atoms_d8_cosine_enc ORDER BY id");
  auto keys = read_row_atom_keys(*db, stored, 0, 2, 3);
  ASSERT_TRUE(keys.has_value()) << keys.error().message();
  std::map<std::uint32_t, int> items_of_batch;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    std::int64_t id = stored[i][0].as_integer();
    ASSERT_TRUE((*keys)[i].has_value()) << "atom " << id << " has no live key slot";
    auto opened = open_sealed_atom(region.region_keys->atom_wrap_key.span(), *(*keys)[i],
                                   static_cast<std::uint64_t>(id), stored[i][1].bytes());
    ASSERT_TRUE(opened.has_value()) << "atom " << id << ": " << opened.error().message();
    auto batch =
        static_cast<std::uint32_t>(std::stoul(opened->payload.find("batch")->number_text()));
    int item = std::stoi(opened->payload.find("item")->number_text());
    EXPECT_EQ(opened->text, text_of(batch, item)) << "atom " << id;
    ++items_of_batch[batch];
  }
  for (const auto& [batch, items] : items_of_batch) {
    EXPECT_EQ(items, kAtomsPerBatch) << "batch " << batch << " is half there";
  }
  for (std::uint32_t batch : acknowledged) {
    EXPECT_TRUE(items_of_batch.contains(batch)) << "acknowledged batch " << batch << " is lost";
  }
  EXPECT_FALSE(acknowledged.empty());
  // Slots of batches killed before their commit stay live without a row; the engine's
  // recovery at open erases them, and then every live slot has its row.
  auto live_slots = [&]() -> std::size_t {
    std::size_t live = 0;
    auto lock = db->key_slot_stores().lock_atom_store();
    auto store = lock.store(false);
    EXPECT_TRUE(store.has_value()) << store.error().message();
    if (!store) return 0;
    for (std::uint32_t slot = 0; slot < (*store)->slot_count(); ++slot) {
      auto record = (*store)->read_slot(slot);
      EXPECT_TRUE(record.has_value());
      live += record && record->is_live() ? 1 : 0;
    }
    return live;
  };
  std::size_t before_recovery = live_slots();
  EXPECT_GE(before_recovery, stored.size());
  open_memory_engine();
  EXPECT_EQ(live_slots(), stored.size());
  EXPECT_EQ(rows("SELECT id FROM memory_atoms_d8_cosine_enc").size(), stored.size());
  RecordProperty("acknowledged_batches", static_cast<int>(acknowledged.size()));
  RecordProperty("stored_atoms", static_cast<int>(stored.size()));
  RecordProperty("live_slots_without_rows", static_cast<int>(before_recovery - stored.size()));
}

}  // namespace write_crash_test
}  // namespace
}  // namespace keldorn::mem
