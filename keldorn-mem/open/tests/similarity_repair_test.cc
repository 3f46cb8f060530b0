/*
 * Checks how a reopen reconciles similarity policies and their edges with the atoms and regions
 * that still exist. The fixture writes rows straight into the tables, including ones that point at
 * missing atoms or regions, then reopens the database and compares what is left. One test mixes
 * stale and live rows; the other has only live ones and expects the reopen to commit nothing.
 */
#include <gtest/gtest.h>

#include "keldorn-mem/engine/tests/recovery_fixture.h"

namespace keldorn::mem {
namespace {

// Plaintext regions: the reconciliation looks only at rows, never at keys.
class SimilarityRepairTest : public testing::RecoveryTest {
 protected:
  // The base setup runs first, since connect() needs its database. The atoms table has to have 4
  // dimensions to match both the region rows and the vectors inserted later.
  void SetUp() override {
    testing::RecoveryTest::SetUp();
    auto conn = connect();
    ASSERT_TRUE(create_atoms_table(*conn, 4, EmbeddingMetric::Cosine, false).has_value());
    for (int region : {1, 2}) {
      // {0} is used twice, giving region 1 the name p1 and region 2 the name p2.
      exec(fmt::format(
          "INSERT INTO memory_regions (id, name, embedding_dim, embedding_metric, model_id, "
          "encrypted, created_at) VALUES ({0}, 'p{0}', 4, 'cosine', 'mock', 0, CURRENT_TIMESTAMP)",
          region));
    }
  }
  void add_plain_atom(std::int64_t id, std::int64_t region) {
    execute(
        "INSERT INTO memory_atoms_d4_cosine (id, region_id, kind, embedding, payload, "
        "text_content, score, confidence, access_count, immutable, created_at, accessed_at, "
        "expires_at) VALUES ($1, $2, 'fact', $3, CAST('{}' AS JSONB), 't', 0.5, 1.0, 0, 0, "
        "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, NULL)",
        {sql::Value::integer(id), sql::Value::integer(region),
         sql::Value::vector(std::vector<float>{1, 0, 0, 0})});
  }
  // Neither id has to exist: the tests use this to plant policies for a missing atom or a missing
  // region.
  void add_policy(std::int64_t src, std::int64_t region) {
    exec(fmt::format(
        "INSERT INTO memory_similarity_policies (region_id, src_id, neighbors, max_distance, "
        "kinds) VALUES ({}, {}, 3, 0.5, CAST('[]' AS JSONB))",
        region, src));
  }
  // A similarity edge is stored twice, once in its own table and once as a similar_to row in
  // memory_edges. Both are written so that a test can see whether the repair keeps the two in
  // step.
  void add_similar(std::int64_t src, std::int64_t dst) {
    exec(fmt::format("INSERT INTO memory_similarity_edges (src_id, dst_id) VALUES ({}, {})", src,
                     dst));
    exec(
        fmt::format("INSERT INTO memory_edges (src_id, dst_id, kind, weight) VALUES ({}, {}, "
                    "'similar_to', 1.0)",
                    src, dst));
  }
};

TEST_F(SimilarityRepairTest, StaleSourcesAndDestinationsGoAndLiveOnesStay) {
  for (int id : {1, 2, 3, 4}) add_plain_atom(id, 1);
  add_plain_atom(5, 2);
  // Of the three, only 1 to 2 survives: atom 9 was never added, and atom 5 lives in region 2 while
  // the policy is for region 1.
  add_policy(1, 1);  // live source: three edges, one to a forgotten atom, one across regions
  add_similar(1, 2);
  add_similar(1, 9);
  add_similar(1, 5);
  add_policy(7, 1);  // forgotten source
  add_similar(7, 2);
  // Atoms 3 and 4 both exist in region 1, so the edge between them goes only because its policy
  // names region 9.
  add_policy(3, 9);  // region gone
  add_similar(3, 4);
  // Atom 9 is missing here too, but the kind is not similar_to, so the row must outlast the
  // repair.
  exec("INSERT INTO memory_edges (src_id, dst_id, kind, weight) VALUES (1, 9, 'causes', 1.0)");
  exec("INSERT INTO memory_similarity_edges (src_id, dst_id) VALUES (8, 2)");  // no policy
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(row_texts("SELECT src_id FROM memory_similarity_policies ORDER BY src_id"),
            (std::vector<std::string>{"Integer(1)"}));
  EXPECT_EQ(row_texts("SELECT src_id, dst_id FROM memory_similarity_edges ORDER BY src_id, dst_id"),
            (std::vector<std::string>{"Integer(1) | Integer(2)"}));
  EXPECT_EQ(row_texts("SELECT src_id, dst_id, kind FROM memory_edges ORDER BY src_id, dst_id"),
            (std::vector<std::string>{"Integer(1) | Integer(2) | Text('similar_to')",
                                      "Integer(1) | Integer(9) | Text('causes')"}));
}

TEST_F(SimilarityRepairTest, SixHundredPoliciesArePagedAndAllKept) {
  {
    // One transaction for the fixture: 1200 autocommits would dwarf the repair itself.
    auto conn = connect();
    ASSERT_TRUE(conn->execute_sql("BEGIN").has_value());
    for (int id = 1; id <= 600; ++id) {
      const sql::Value params[] = {sql::Value::integer(id),
                                   sql::Value::vector(std::vector<float>{1, 0, 0, 0})};
      ASSERT_TRUE(conn->execute("INSERT INTO memory_atoms_d4_cosine (id, region_id, kind, "
                                "embedding, payload, text_content, score, confidence, "
                                "access_count, immutable, created_at, accessed_at, expires_at) "
                                "VALUES ($1, 1, 'fact', $2, CAST('{}' AS JSONB), 't', 0.5, 1.0, "
                                "0, 0, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, NULL)",
                                params)
                      .has_value());
      // The span of length 1 passes just the id, as this statement has a single placeholder; the
      // vector in params belongs to the insert above.
      ASSERT_TRUE(conn->execute("INSERT INTO memory_similarity_policies (region_id, src_id, "
                                "neighbors, max_distance, kinds) VALUES (1, $1, 3, 0.5, "
                                "CAST('[]' AS JSONB))",
                                {params, 1})
                      .has_value());
    }
    ASSERT_TRUE(conn->execute_sql("COMMIT").has_value());
  }
  // Read after the COMMIT, so the fixture's own write is not counted.
  const std::uint64_t before = commit_generation();
  auto opened = reopen();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(rows("SELECT src_id FROM memory_similarity_policies").size(), 600u);
  // With nothing stale, the reopen must leave the generation where it was, so a clean database
  // costs no commit.
  EXPECT_EQ(commit_generation(), before);
}

}  // namespace
}  // namespace keldorn::mem
