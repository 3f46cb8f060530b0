// Scaffolding of the atom-operation tests (forget, evict, fetch, get, update, verify,
// summary): an engine over a scratch database with region keys, one region of the mock
// embedder opened through the engine (encrypted or plaintext, as the test asks), and
// atoms stored through the engine's own batch write in one committed transaction.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "keldorn-mem/engine/region_open.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/tests/engine_test_support.h"
#include "keldorn-mem/keys/pending_atom_slots.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/tests/engine_json.h"
#include "keldorn-mem/sealed/write_generation.h"
#include "keldorn-mem/writes/atom_writes.h"

namespace keldorn::mem::testing {

inline AtomInput test_atom(std::string text, std::string payload = "{}",
                           std::string kind = "fact") {
  AtomInput input;
  input.text = std::move(text);
  input.kind = std::move(kind);
  input.payload = engine_json(payload);
  input.importance = 0.5f;
  input.confidence = 0.9f;
  return input;
}

// Stores the atoms in `region` (named `name`) in one committed transaction on `conn`
// through the engine's batch write, under the session lock, and bumps the region's
// write generation; their ids in order, none when a step fails (reported as a failure).
inline std::vector<std::int64_t> store_committed(MemoryEngine& engine, Database& db,
                                                 sql::Connection& conn, std::string_view name,
                                                 const Region& region,
                                                 std::vector<AtomInput> atoms) {
  auto vectors = embed_passages(name, region, atoms, nullptr);
  EXPECT_TRUE(vectors.has_value());
  DatabaseHandle session = engine.lock_session();
  EXPECT_TRUE(conn.execute_sql("BEGIN").has_value());
  PendingAtomSlots pending(&session);
  auto ids = track(pending, write_live_batch(db, conn, region, std::move(atoms),
                                             std::move(*vectors), pending, nullptr));
  EXPECT_TRUE(ids.has_value()) << ids.error().message();
  EXPECT_TRUE(conn.execute_sql("COMMIT").has_value());
  bump_write_generation(engine, region);
  return ids.value_or(std::vector<std::int64_t>{});
}

class OpsTest : public EngineTest {
 protected:
  static constexpr std::uint16_t kDim = 8;
  std::shared_ptr<const Embedder> embedder = mock(kDim);
  std::string name = "notes";

  void open_region(bool encrypted) {
    start(true);
    if (HasFatalFailure()) return;
    auto id = encrypted ? open_encrypted_region(*engine, name, embedder)
                        : open_plaintext_region(*engine, name, embedder);
    ASSERT_TRUE(id.has_value()) << id.error().message();
  }
  Region region() {
    auto found = lookup_region(*engine, name);
    EXPECT_TRUE(found.has_value()) << found.error().message();
    return *found;
  }
  // Stores the atoms in one committed transaction; their ids in order.
  std::vector<std::int64_t> store(std::vector<AtomInput> atoms) {
    return store_committed(*engine, *db, *connect(), name, region(), std::move(atoms));
  }
  std::int64_t store_one(std::string text, std::string payload = "{}") {
    return store({test_atom(std::move(text), std::move(payload))}).front();
  }
  std::vector<std::int64_t> stored_ids() {
    std::vector<std::int64_t> ids;
    for (const auto& row :
         rows(fmt::format("SELECT id FROM {} ORDER BY id", region().atoms_table))) {
      ids.push_back(row[0].as_integer());
    }
    return ids;
  }
  void set_time(std::int64_t id, std::string_view column, std::int64_t micros) {
    auto conn = connect();
    const sql::Value params[] = {sql::Value::timestamp(micros), sql::Value::integer(id)};
    auto done = conn->execute(
        fmt::format("UPDATE {} SET {} = $1 WHERE id = $2", region().atoms_table, column), params);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  void set_column(std::int64_t id, std::string_view assignment) {
    exec(fmt::format("UPDATE {} SET {} WHERE id = {}", region().atoms_table, assignment, id));
  }
};

// Both kinds of region, named for the generated test names.
class BothKindsTest : public OpsTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { open_region(GetParam()); }
  bool encrypted() const { return GetParam(); }
};

inline std::string region_kind_name(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Encrypted" : "Plaintext";
}

}  // namespace keldorn::mem::testing
