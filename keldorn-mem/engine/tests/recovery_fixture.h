// Crafted stores for the open-time repair tests: encrypted region rows whose region
// keys live in the real region key file, atom key slots written straight into the atom
// key store, and atom rows inserted by SQL, so each test can put the rows and the two
// key stores out of agreement in exactly one way and reopen the engine over them.
#pragma once

#include <fmt/format.h>

#include <string>

#include "keldorn-mem/engine/atoms_tables.h"
#include "keldorn-mem/engine/tests/engine_test_support.h"
#include "keldorn-mem/open/open_engine.h"
#include "keldorn/key_slot_format.h"

namespace keldorn::mem::testing {

inline constexpr std::string_view kEncTable = "memory_atoms_d4_cosine_enc";

struct AtomKey {
  std::uint32_t slot = 0;
  std::uint64_t generation = 0;
};

class RecoveryTest : public EngineTest {
 protected:
  void SetUp() override {
    start(true);
    auto conn = connect();
    auto made = create_atoms_table(*conn, 4, EmbeddingMetric::Cosine, true);
    ASSERT_TRUE(made.has_value()) << made.error().message();
  }

  // An encrypted region row whose region key is live in the region key file.
  RegionSlotReservation add_region(std::int64_t id, std::string_view name = "") {
    WrappedSlotKey wrapped{};
    wrapped.fill(static_cast<std::uint8_t>(id));
    auto slot = db->reserve_region_slot(static_cast<std::uint64_t>(id), wrapped);
    EXPECT_TRUE(slot.has_value()) << slot.error().message();
    std::string region = name.empty() ? fmt::format("r{}", id) : std::string(name);
    exec(fmt::format(
        "INSERT INTO memory_regions (id, name, embedding_dim, embedding_metric, model_id, "
        "encrypted, rsk_slot, rsk_gen, created_at) VALUES ({}, '{}', 4, 'cosine', 'mock', 1, {}, "
        "{}, CURRENT_TIMESTAMP)",
        id, region, slot->slot, slot->generation));
    return *slot;
  }
  // A live key for `atom_id` in the atom key store.
  AtomKey add_key(std::uint64_t atom_id) {
    auto lock = db->key_slot_stores().lock_atom_store();
    auto store = lock.store(true);
    EXPECT_TRUE(store.has_value()) << store.error().message();
    auto slot = (*store)->allocate_atom_slot();
    EXPECT_TRUE(slot.has_value());
    WrappedSlotKey wrapped{};
    wrapped.fill(static_cast<std::uint8_t>(0x40 + atom_id));
    auto generation = (*store)->write_live(*slot, atom_id, wrapped);
    EXPECT_TRUE(generation.has_value()) << generation.error().message();
    return {*slot, *generation};
  }
  void add_row(std::int64_t id, std::int64_t region, AtomKey key,
               std::string_view table = kEncTable) {
    const std::vector<std::uint8_t> sealed = {0x00, 0x11, 0x22, 0x33};
    execute(fmt::format("INSERT INTO {} (id, region_id, kind, sealed, key_slot, key_gen, score, "
                        "confidence, access_count, immutable, created_at, accessed_at, "
                        "expires_at) VALUES ($1, $2, 'fact', $3, $4, $5, 0.5, 1.0, 0, 0, "
                        "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, NULL)",
                        table),
            {sql::Value::integer(id), sql::Value::integer(region), sql::Value::blob(sealed),
             sql::Value::integer(key.slot),
             sql::Value::integer(static_cast<std::int64_t>(key.generation))});
  }
  void execute(std::string_view text, std::vector<sql::Value> params) {
    auto conn = connect();
    auto result = conn->execute(text, params);
    ASSERT_TRUE(result.has_value()) << text << ": " << result.error().message();
  }
  // An atom with its key and its row.
  AtomKey add_atom(std::int64_t id, std::int64_t region) {
    AtomKey key = add_key(static_cast<std::uint64_t>(id));
    add_row(id, region, key);
    return key;
  }
  void add_dependents(std::int64_t id, std::int64_t other) {
    exec(fmt::format(
        "INSERT INTO memory_edges (src_id, dst_id, kind, weight) VALUES ({}, {}, 'causes', 1.0)",
        id, other));
    exec(fmt::format(
        "INSERT INTO memory_similarity_policies (region_id, src_id, neighbors, max_distance, "
        "kinds) VALUES (1, {}, 3, 0.5, '[]')",
        id));
    exec(fmt::format("INSERT INTO memory_similarity_edges (src_id, dst_id) VALUES ({}, {})", id,
                     other));
    exec(fmt::format(
        "INSERT INTO memory_idempotency (region_id, kind, key_mac, request_mac, atom_id) VALUES "
        "(1, 'fact', 'k{}', 'r', {})",
        id, id));
  }

  // The winner of an atom key slot, read from the file.
  SlotRecord slot_record(std::uint32_t slot) {
    auto record = db->read_atom_record(slot);
    EXPECT_TRUE(record.has_value()) << record.error().message();
    return record ? *record : SlotRecord{};
  }
  std::vector<std::string> atom_ids(std::string_view table = kEncTable) {
    return row_texts(fmt::format("SELECT id FROM {} ORDER BY id", table));
  }
  MemoryResult<std::shared_ptr<MemoryEngine>> reopen() {
    engine.reset();
    return open_engine(db);
  }
};

}  // namespace keldorn::mem::testing
