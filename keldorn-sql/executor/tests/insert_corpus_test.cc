// The memory engine's writes, as it runs them: the schema script with its DO NOTHING
// seeds, region and atom rows with CURRENT_TIMESTAMP, VECTOR, text into JSONB and
// TIMESTAMP parameters, the edge upsert and the similarity-policy upsert with
// parameters in DO UPDATE; the counter update and delete by key, the guarded atom
// updates, and the region-scoped deletes by id list.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/executor/tests/insert_test_support.h"
#include "keldorn-sql/executor/tests/memory_schema_statements.h"

namespace keldorn::sql::testing {
namespace {

// Runs fixed SQL texts with bound parameters against a newly created memory schema and checks
// three things: the affected-row count, the stored values, and often the agreement of indexes with
// their table. Stored rows are read back by slot, counted from zero in the order of the table's
// columns, so changing a column list moves the numbers used in the checks. AtomCorpusTest builds
// on the base fixture and adds a small atom table whose four rows differ in just the properties
// that the guarded statements test.
const char* kSeedRegion =
    "INSERT INTO memory_meta (key, value) VALUES ('next_region_id', 1) ON CONFLICT (key) DO "
    "NOTHING;";
const char* kSeedAtom =
    "INSERT INTO memory_meta (key, value) VALUES ('next_atom_id', 1) ON CONFLICT (key) DO "
    "NOTHING;";

// Each test starts with two rows in memory_meta, both with value 1, and the tests that compare
// that whole table count on them.
class InsertCorpusTest : public InsertTest {
 protected:
  void SetUp() override {
    InsertTest::SetUp();
    for (const std::string& sql : kMemorySchemaTables) run(sql);
    // A count of 1 shows that the seed really went in; on a key already present, DO NOTHING would
    // give 0.
    EXPECT_EQ(run(kSeedRegion), 1u);
    EXPECT_EQ(run(kSeedAtom), 1u);
  }
};

TEST_F(InsertCorpusTest, SeedsAreNeverLoweredByTheScriptRunningAgain) {
  run("INSERT INTO memory_meta (key, value) VALUES ('x', 0)");
  // The key exists from set-up, so this takes the DO UPDATE branch: excluded.value is the incoming
  // 9, it replaces 1, and the updated row counts as one affected.
  EXPECT_EQ(run("INSERT INTO memory_meta VALUES ('next_atom_id', 9) ON CONFLICT (key) DO UPDATE "
                "SET value = excluded.value"),
            1u);
  // Both keys now conflict, so nothing is written and the raised 9 is not put back to 1.
  EXPECT_EQ(run(kSeedRegion), 0u);
  EXPECT_EQ(run(kSeedAtom), 0u);
  // Rows come back in key order, not in the order of insertion, where next_region_id was first.
  EXPECT_EQ(row_texts("memory_meta"),
            (std::vector<std::string>{"next_atom_id|9", "next_region_id|1", "x|0"}));
}

TEST_F(InsertCorpusTest, RegionRowsTakeTheClockAndTheirSlots) {
  EXPECT_EQ(run("INSERT INTO memory_regions (id, name, embedding_dim, embedding_metric, model_id, "
                "encrypted, created_at, metadata) VALUES ($1, $2, $3, $4, $5, 0, "
                "CURRENT_TIMESTAMP, NULL)",
                {Value::integer(1), Value::text("notes"), Value::integer(4), Value::text("cosine"),
                 Value::text("mock")}),
            1u);
  // Unlike the first INSERT, this one names rsk_slot and rsk_gen, which stand between encrypted
  // and created_at; values bound to the wrong slots would show in the rendered row.
  EXPECT_EQ(run("INSERT INTO memory_regions (id, name, embedding_dim, embedding_metric, model_id, "
                "encrypted, rsk_slot, rsk_gen, created_at, metadata) VALUES ($1, $2, $3, $4, $5, "
                "1, $6, $7, CURRENT_TIMESTAMP, NULL)",
                {Value::integer(2), Value::text("vault"), Value::integer(4), Value::text("l2"),
                 Value::text("mock"), Value::integer(3), Value::integer(1)}),
            1u);
  auto regions = rows("memory_regions");
  ASSERT_EQ(regions.size(), 2u);
  // Slot 8 is created_at. Its value depends on the clock, so only its type is checked.
  EXPECT_EQ(regions[0][8].tag(), ValueTag::Timestamp);
  EXPECT_TRUE(regions[0][9].is_null());
  // Rendering stops after slot 7, just before the clock value; the last three numbers are
  // encrypted 1, rsk_slot 3 and rsk_gen 1.
  EXPECT_EQ(render_row({regions[1].begin(), regions[1].begin() + 8}), "2|vault|4|l2|mock|1|3|1");
  // The id 3 is new but the name repeats that of region 1, so the primary key passes and a unique
  // index has to refuse the row. Only the start of the message is compared, which leaves the index
  // name open.
  std::string duplicate = error_of(
      "INSERT INTO memory_regions (id, name, embedding_dim, embedding_metric, model_id, "
      "encrypted, created_at, metadata) VALUES ($1, $2, $3, $4, $5, 0, CURRENT_TIMESTAMP, NULL)",
      {Value::integer(3), Value::text("notes"), Value::integer(4), Value::text("cosine"),
       Value::text("mock")});
  EXPECT_TRUE(duplicate.starts_with("unique constraint violated on index ")) << duplicate;
  // Checked after the refused INSERT, which must not leave index entries for a row that was not
  // stored.
  expect_indexes_consistent("memory_regions");
}

TEST_F(InsertCorpusTest, AtomRowsCarryVectorsJsonbAndTimestamps) {
  const char* table = "memory_atoms_d4_test";
  run(fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (id INTEGER PRIMARY KEY,region_id INTEGER NOT NULL,kind "
      "TEXT NOT NULL,embedding VECTOR(4) NOT NULL,payload JSONB NOT NULL,text_content TEXT,score "
      "REAL DEFAULT 0,confidence REAL DEFAULT 1,access_count INTEGER DEFAULT 0,immutable INTEGER "
      "DEFAULT 0,created_at TIMESTAMP NOT NULL,accessed_at TIMESTAMP NOT NULL,expires_at "
      "TIMESTAMP)",
      table));
  run(fmt::format("CREATE INDEX IF NOT EXISTS {}_rk ON {} (region_id, kind)", table, table));
  const float embedding[] = {0.5f, -1.0f, 0.0f, 2.0f};
  std::int64_t created = 1'700'000'000'000'000;
  // Eleven parameters fill thirteen columns: access_count is a literal 0 and accessed_at takes the
  // clock, so $9 is immutable, $10 created_at and $11 expires_at.
  EXPECT_EQ(
      run(fmt::format("INSERT INTO {} (id, region_id, kind, embedding, payload, "
                      "text_content, score, confidence, access_count, immutable, "
                      "created_at, accessed_at, expires_at) VALUES ($1, $2, $3, $4, $5, $6, "
                      "$7, $8, 0, $9, $10, CURRENT_TIMESTAMP, $11)",
                      table),
          {Value::integer(1), Value::integer(1), Value::text("fact"), Value::vector(embedding),
           Value::text(R"({"tags": ["a"]})"), Value::text("the sky is blue"), Value::real(0.5),
           Value::real(1.0), Value::integer(0), Value::timestamp(created), Value::null()}),
      1u);
  auto atoms = rows(table);
  ASSERT_EQ(atoms.size(), 1u);
  const Row& atom = atoms[0];
  EXPECT_EQ(atom[3].tag(), ValueTag::Vector);
  // The floats are compared exactly, which works because 0.5, -1, 0 and 2 have exact binary forms.
  EXPECT_EQ(std::vector<float>(atom[3].as_vector().begin(), atom[3].as_vector().end()),
            std::vector<float>(std::begin(embedding), std::end(embedding)));
  // The payload was bound as text, so this tag shows that it was converted on the way into the
  // JSONB column.
  EXPECT_EQ(atom[4].tag(), ValueTag::Jsonb);
  EXPECT_EQ(atom[8].as_integer(), 0);
  EXPECT_EQ(atom[10].as_timestamp(), created);
  EXPECT_EQ(atom[11].tag(), ValueTag::Timestamp);
  EXPECT_TRUE(atom[12].is_null());
  // The id is new and every NOT NULL column has a value, so the vector of three floats for
  // VECTOR(4) is the one thing to refuse. The doubled braces come out of fmt as an empty JSON
  // object.
  std::string wrong_dim =
      error_of(fmt::format("INSERT INTO {} (id, region_id, kind, embedding, payload, created_at, "
                           "accessed_at) VALUES (2, 1, 'fact', $1, '{{}}', CURRENT_TIMESTAMP, "
                           "CURRENT_TIMESTAMP)",
                           table),
               {Value::vector(std::span<const float>(embedding, 3))});
  EXPECT_TRUE(wrong_dim.starts_with("type mismatch")) << wrong_dim;
  expect_indexes_consistent(table);
}

TEST_F(InsertCorpusTest, EdgeUpsertChangesOnlyWeightAndEvidence) {
  const char* upsert =
      "INSERT INTO memory_edges (src_id, dst_id, kind, weight, evidence_ref) VALUES ($1, $2, $3, "
      "$4, $5) ON CONFLICT (src_id, dst_id, kind) DO UPDATE SET weight = excluded.weight, "
      "evidence_ref = excluded.evidence_ref";
  EXPECT_EQ(run(upsert, {Value::integer(1), Value::integer(2), Value::text("supports"),
                         Value::real(0.25), Value::null()}),
            1u);
  // This edge shares source and kind with the first but not the target, so the three-column key
  // does not conflict and a second row is added.
  EXPECT_EQ(run(upsert, {Value::integer(1), Value::integer(3), Value::text("supports"),
                         Value::real(0.5), Value::null()}),
            1u);
  // This repeats the key (1, 2, supports), so the weight goes from 0.25 to 0.75 and the evidence
  // from NULL to a JSON value in the existing row.
  EXPECT_EQ(run(upsert, {Value::integer(1), Value::integer(2), Value::text("supports"),
                         Value::real(0.75), Value::text(R"({"by": "evolve"})")}),
            1u);
  auto edges = rows("memory_edges");
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(render_row({edges[0].begin(), edges[0].begin() + 4}), "1|2|supports|0.75");
  // Only the type is checked, so the test does not depend on how stored JSON is written out as
  // text.
  EXPECT_EQ(edges[0][4].tag(), ValueTag::Jsonb);
  EXPECT_EQ(render_row(edges[1]), "1|3|supports|0.5|NULL");
}

TEST_F(InsertCorpusTest, PolicyUpsertTakesParametersInDoUpdate) {
  // The same numbered parameter serves in VALUES and again in DO UPDATE, so both places must read
  // one set of five values. $2 is the conflict key and is not assigned.
  const char* upsert =
      "INSERT INTO memory_similarity_policies (region_id, src_id, neighbors, max_distance, kinds) "
      "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (src_id) DO UPDATE SET region_id = $1, neighbors = "
      "$3, max_distance = $4, kinds = $5";
  EXPECT_EQ(run(upsert, {Value::integer(1), Value::integer(7), Value::integer(5), Value::real(0.5),
                         Value::text(R"(["fact"])")}),
            1u);
  // With src_id 7 again, the row (1, 7, 5, 0.5) becomes (2, 7, 9, 0.25) and no second one appears.
  EXPECT_EQ(run(upsert, {Value::integer(2), Value::integer(7), Value::integer(9), Value::real(0.25),
                         Value::text(R"(["fact", "evidence"])")}),
            1u);
  auto policies = rows("memory_similarity_policies");
  ASSERT_EQ(policies.size(), 1u);
  EXPECT_EQ(render_row({policies[0].begin(), policies[0].begin() + 4}), "2|7|9|0.25");
  // The text bound to kinds must become JSONB on the update branch too, not just on a first
  // insert.
  EXPECT_EQ(policies[0][4].tag(), ValueTag::Jsonb);
  expect_indexes_consistent("memory_similarity_policies");
}

TEST_F(InsertCorpusTest, IdempotencyRowsKeepTheirAtomUnique) {
  const char* insert =
      "INSERT INTO memory_idempotency (region_id, kind, key_mac, request_mac, atom_id) VALUES ($1, "
      "$2, $3, $4, $5)";
  EXPECT_EQ(run(insert, {Value::integer(1), Value::text("remember"), Value::text("k1"),
                         Value::text("r1"), Value::integer(10)}),
            1u);
  // The key k2 is new while atom 10 is taken, so only the unique index can object.
  EXPECT_EQ(error_of(insert, {Value::integer(1), Value::text("remember"), Value::text("k2"),
                              Value::text("r2"), Value::integer(10)}),
            "unique constraint violated on index 'memory_idempotency_atom'");
  // Here it is the other way round: atom 11 is free and k1 is taken, so the error has to be the
  // primary key's. The different request_mac does not make the row a new one.
  EXPECT_EQ(error_of(insert, {Value::integer(1), Value::text("remember"), Value::text("k1"),
                              Value::text("r3"), Value::integer(11)}),
            "duplicate primary key");
  EXPECT_EQ(row_texts("memory_idempotency"), std::vector<std::string>{"1|remember|k1|r1|10"});
  expect_indexes_consistent("memory_idempotency");
}

TEST_F(InsertCorpusTest, MetaCounterIsUpdatedAndDeletedByKey) {
  const char* update = "UPDATE memory_meta SET value = $1 WHERE key = $2";
  EXPECT_EQ(run(update, {Value::integer(5), Value::text("next_atom_id")}), 1u);
  EXPECT_EQ(run(update, {Value::integer(6), Value::text("next_atom_id")}), 1u);
  // A key that matches no row is not an error; the statement succeeds with a count of 0.
  EXPECT_EQ(run(update, {Value::integer(1), Value::text("absent")}), 0u);
  // The refused NULL must leave the counter as it was, which the 6 in the rows below confirms.
  EXPECT_EQ(error_of(update, {Value::null(), Value::text("next_atom_id")}),
            "NOT NULL constraint failed: value");
  EXPECT_EQ(row_texts("memory_meta"),
            (std::vector<std::string>{"next_atom_id|6", "next_region_id|1"}));
  const char* remove = "DELETE FROM memory_meta WHERE key = $1";
  EXPECT_EQ(run(remove, {Value::text("next_region_id")}), 1u);
  EXPECT_EQ(run(remove, {Value::text("next_region_id")}), 0u);
  EXPECT_EQ(row_texts("memory_meta"), std::vector<std::string>{"next_atom_id|6"});
}

// Holds its own atom table with slots id 0, region_id 1, kind 2, embedding 3, payload 4, score 5,
// immutable 6, sealed 7 and expires_at 8.
class AtomCorpusTest : public InsertCorpusTest {
 protected:
  static constexpr const char* kAtoms = "memory_atoms_d2_test";
  void SetUp() override {
    InsertCorpusTest::SetUp();
    run(fmt::format(
        "CREATE TABLE IF NOT EXISTS {} (id INTEGER PRIMARY KEY,region_id INTEGER NOT NULL,kind "
        "TEXT NOT NULL,embedding VECTOR(2) NOT NULL,payload JSONB NOT NULL,score REAL DEFAULT "
        "0,immutable INTEGER DEFAULT 0,sealed INTEGER DEFAULT 0,expires_at TIMESTAMP)",
        kAtoms));
    run(fmt::format("CREATE INDEX IF NOT EXISTS {}_rk ON {} (region_id, kind)", kAtoms, kAtoms));
    const float embedding[] = {1.0f, 0.0f};
    // Atom 1 is ordinary, atom 2 immutable, atom 3 expires at 1000 and atom 4 belongs to region 2.
    // Apart from that they are alike, and score and sealed are left to their default of 0.
    for (int id = 1; id <= 4; ++id) {
      run(fmt::format("INSERT INTO {} (id, region_id, kind, embedding, payload, immutable, "
                      "expires_at) VALUES ($1, $2, 'fact', $3, '{{}}', $4, $5)",
                      kAtoms),
          {Value::integer(id), Value::integer(id <= 3 ? 1 : 2), Value::vector(embedding),
           Value::integer(id == 2 ? 1 : 0), id == 3 ? Value::timestamp(1'000) : Value::null()});
    }
  }
  // Reads the table anew at each call, so it shows the state after the latest statement. A missing
  // id gives the word absent, which no expected value here equals.
  std::string column(int id, std::size_t position) {
    for (const Row& row : rows(kAtoms)) {
      if (row[0].as_integer() == id) return render_row({row[position]});
    }
    return "absent";
  }
};

TEST_F(AtomCorpusTest, GuardedUpdatesSkipImmutableAndExpiredAtoms) {
  // The IS NULL branch is needed because a comparison with NULL is not true: without it, atoms
  // that have no expiry would never be updated.
  std::string seal = fmt::format(
      "UPDATE {} SET sealed = $1 WHERE id = $2 AND region_id = $3 AND immutable = 0 AND "
      "(expires_at IS NULL OR expires_at > $4)",
      kAtoms);
  // The time 2000 lies after atom 3's expiry of 1000, so that atom counts as expired.
  Value now = Value::timestamp(2'000);
  EXPECT_EQ(run(seal, {Value::integer(1), Value::integer(1), Value::integer(1), now}), 1u);
  // This and the next two calls each break exactly one condition, so a 0 points to the guard that
  // stopped the update.
  EXPECT_EQ(run(seal, {Value::integer(1), Value::integer(2), Value::integer(1), now}), 0u)
      << "immutable";
  EXPECT_EQ(run(seal, {Value::integer(1), Value::integer(3), Value::integer(1), now}), 0u)
      << "expired";
  EXPECT_EQ(run(seal, {Value::integer(1), Value::integer(4), Value::integer(1), now}), 0u)
      << "another region";
  std::string payload = fmt::format(
      "UPDATE {} SET payload = CAST($1 AS JSONB) WHERE id = $2 AND region_id = $3 AND immutable "
      "= 0 AND (expires_at IS NULL OR expires_at > $4)",
      kAtoms);
  EXPECT_EQ(run(payload, {Value::text(R"({"v": 2})"), Value::integer(1), Value::integer(1), now}),
            1u);
  std::string score =
      fmt::format("UPDATE {} SET score = $1 WHERE id = $2 AND region_id = $3", kAtoms);
  // The score update carries no immutable or expiry guard, so it reaches atom 2, which the seal
  // skipped.
  EXPECT_EQ(run(score, {Value::real(0.5), Value::integer(2), Value::integer(1)}), 1u);
  EXPECT_EQ(column(1, 7), "1");
  EXPECT_EQ(column(2, 7), "0");
  EXPECT_EQ(column(2, 5), "0.5");
  // The first row is atom 1, whose payload was replaced through the CAST and must still be JSONB.
  EXPECT_EQ(rows(kAtoms)[0][4].tag(), ValueTag::Jsonb);
  expect_indexes_consistent(kAtoms);
}

TEST_F(AtomCorpusTest, RegionScopedDeleteByIdList) {
  // Of the ids listed, 1 and 3 are in region 1 and are deleted, while 4 is in region 2 and stays;
  // atom 2 is not listed. That leaves two rows.
  EXPECT_EQ(run(fmt::format("DELETE FROM {} WHERE region_id = $1 AND id IN (1, 3, 4)", kAtoms),
                {Value::integer(1)}),
            2u);
  EXPECT_EQ(column(4, 1), "2") << "another region's atom stays";
  EXPECT_EQ(rows(kAtoms).size(), 2u);
  // Without a region condition the list reaches across both regions and empties the table.
  EXPECT_EQ(run(fmt::format("DELETE FROM {} WHERE id IN (2, 4)", kAtoms)), 2u);
  EXPECT_TRUE(rows(kAtoms).empty());
  // With no rows left, the index on region and kind has to be empty as well, so an entry left by
  // either delete would show here.
  expect_indexes_consistent(kAtoms);
}

TEST_F(InsertCorpusTest, EdgeAndSimilarityDeletesByTheirKeys) {
  // The weight and evidence columns are left out, which is why the surviving edge reads 1.0 and
  // NULL at the end.
  run("INSERT INTO memory_edges (src_id, dst_id, kind) VALUES (1, 2, 'supports'), (1, 3, "
      "'similar_to'), (2, 3, 'similar_to')");
  run("INSERT INTO memory_similarity_edges VALUES (1, 3), (2, 3), (4, 1)");
  EXPECT_EQ(run("DELETE FROM memory_edges WHERE src_id = $1 AND dst_id = $2 AND kind = $3",
                {Value::integer(1), Value::integer(2), Value::text("supports")}),
            1u);
  EXPECT_EQ(run("DELETE FROM memory_edges WHERE src_id = $1 AND dst_id = $2 AND kind = "
                "'similar_to'",
                {Value::integer(2), Value::integer(3)}),
            1u);
  // Only src_id is compared, so (1, 3) goes but (4, 1), which has 1 as its dst_id, stays.
  EXPECT_EQ(run("DELETE FROM memory_similarity_edges WHERE src_id = $1", {Value::integer(1)}), 1u);
  // The OR must find rows by either end; here (2, 3) matches through src_id and no row has 2 as
  // its dst_id, so the count is 1.
  EXPECT_EQ(run("DELETE FROM memory_similarity_edges WHERE src_id IN (2) OR dst_id IN (2)"), 1u);
  EXPECT_EQ(row_texts("memory_edges"), std::vector<std::string>{"1|3|similar_to|1.0|NULL"});
  EXPECT_EQ(row_texts("memory_similarity_edges"), std::vector<std::string>{"4|1"});
  expect_indexes_consistent("memory_similarity_edges");
}

}  // namespace
}  // namespace keldorn::sql::testing
