/*
 * Checks the candidate query in two ways: as text, against literal SQL and parameters, and by
 * running it over a small table filled by hand. input_for supplies a common input, and a test then
 * changes the fields it is about. The tests that run SQL use the fixture, whose SetUp opens the
 * connection and creates the table before atom adds rows and ids_of reads the ids back in result
 * order. The pool size is tested here too, since the LIMIT of the expected texts comes from it.
 */
#include "keldorn-mem/plaintext/recall_candidate_query.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "keldorn-mem/ranking/candidate_pool.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/types/value_format.h"
#include "keldorn/tests/database_test_support.h"

namespace keldorn::mem {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace recall_candidate_query_test {

// A fixed clock in microseconds, so what counts as expired does not depend on the day the test
// runs.
constexpr std::int64_t kNow = 1'800'000'000'000'000;
// The inputs hold only a span of this vector, so it has to outlive them; a local of input_for
// would leave the span dangling.
const std::vector<float> kQuery = {1.0f, 0.0f, 0.0f};

// `kinds` is kept as a span as well: the caller's vector must live until the query is built. The
// default k of 5 falls under the pool's minimum, so its LIMIT is 4096.
CandidateQueryInput input_for(std::span<const std::string> kinds, std::uint64_t k = 5) {
  CandidateQueryInput input;
  input.atoms_table = "atoms_t";
  input.query_vector = kQuery;
  input.region_id = 7;
  input.kinds = kinds;
  input.k = k;
  input.now = kNow;
  return input;
}

std::string debug(const sql::Value& v) {
  return sql::value_debug(v);
}

TEST(CandidatePool, IsFourTimesKAndAtLeast4096) {
  EXPECT_EQ(candidate_pool(1), 4096u);
  // 4 × 1024 is exactly the minimum, so the multiple takes over from k = 1025 on.
  EXPECT_EQ(candidate_pool(1024), 4096u);
  EXPECT_EQ(candidate_pool(2000), 8000u);
  // 2^62 is the smallest k whose fourfold, 2^64, no longer fits; wrapped, it would be 0 and come
  // out as 4096.
  EXPECT_EQ(candidate_pool(std::uint64_t{1} << 62), std::numeric_limits<std::uint64_t>::max());
}

TEST(PlaintextCandidateQuery, WithoutFiltersNowIsTheThirdParameter) {
  auto q = plaintext_candidate_query(input_for({}, 1));
  EXPECT_EQ(q.text,
            "SELECT id, kind, CAST(payload AS TEXT), text_content, score, confidence, created_at, "
            "expires_at, embedding <=> $1, 0.0, immutable FROM atoms_t WHERE region_id = $2 AND "
            "(expires_at IS NULL OR expires_at > $3) ORDER BY embedding <=> $1 LIMIT 4096");
  ASSERT_EQ(q.parameters.size(), 3u);
  EXPECT_EQ(debug(q.parameters[1]), debug(sql::Value::integer(7)));
  EXPECT_EQ(debug(q.parameters[2]), debug(sql::Value::timestamp(kNow)));
}

// The stage judges supersession itself, so the text is the same either way; a window
// wider than the pool is asked for by its limit alone.
TEST(PlaintextCandidateQuery, SupersessionLeavesTheTextAndTheLimitSetsItsWindow) {
  CandidateQueryInput with = input_for({});
  with.include_superseded = true;
  EXPECT_EQ(plaintext_candidate_query(with).text, plaintext_candidate_query(input_for({})).text);
  CandidateQueryInput window = input_for({});
  // Four times the 4096 that k = 5 gives, so the ending shows a non-zero limit replacing the
  // pool's size.
  window.limit = 16384;
  const std::string text = plaintext_candidate_query(window).text;
  EXPECT_TRUE(text.ends_with("ORDER BY embedding <=> $1 LIMIT 16384")) << text;
}

// The kinds take $3 and $4 and the filter $5, which moves the expiry from $3 to $6. With k = 2000
// the LIMIT is 8000, above the minimum.
TEST(PlaintextCandidateQuery, KindsAndPayloadFilterMoveTheLaterPlaceholders) {
  const std::vector<std::string> kinds = {"fact", "note"};
  CandidateQueryInput input = input_for(kinds, 2000);
  sql::JsonTree filter = sql::JsonTree::object();
  filter.insert("topic", sql::JsonTree::string("tea"));
  // Only the address is kept, so `filter` must stay in scope until the query is built.
  input.payload_filter = &filter;
  input.include_superseded = true;
  input.metric = DistanceMetric::L2;
  auto q = plaintext_candidate_query(input);
  EXPECT_EQ(q.text,
            "SELECT id, kind, CAST(payload AS TEXT), text_content, score, confidence, created_at, "
            "expires_at, embedding <-> $1, 0.0, immutable FROM atoms_t WHERE region_id = $2 AND "
            "kind IN ($3, $4) AND payload @> CAST($5 AS JSONB) AND (expires_at IS NULL OR "
            "expires_at > $6) ORDER BY embedding <-> $1 LIMIT 8000");
  ASSERT_EQ(q.parameters.size(), 6u);
  EXPECT_EQ(debug(q.parameters[2]), debug(sql::Value::text("fact")));
  EXPECT_EQ(debug(q.parameters[3]), debug(sql::Value::text("note")));
  EXPECT_EQ(debug(q.parameters[4]), debug(sql::Value::text(R"({"topic":"tea"})")));
}

TEST(PlaintextCandidateQuery, TheOperatorFollowsTheMetric) {
  EXPECT_EQ(distance_operator(DistanceMetric::Cosine), "<=>");
  EXPECT_EQ(distance_operator(DistanceMetric::L2), "<->");
  EXPECT_EQ(distance_operator(DistanceMetric::InnerProduct), "<#>");
}

// The assembled text runs on the SQL engine over a table of the atoms table's columns.
class PlaintextCandidateQuerySql : public keldorn::testing::DatabaseTest {
 protected:
  // A fatal failure here keeps gtest from running the test body, so the bodies can use `conn`
  // unchecked.
  void SetUp() override {
    db = create(false, false);
    ASSERT_NE(db, nullptr);
    auto opened = sql::Connection::open(*db);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    conn = std::move(*opened);
    // The width of the embedding column matches the three components of kQuery.
    run("CREATE TABLE atoms_t (id INTEGER PRIMARY KEY, region_id INTEGER NOT NULL, kind TEXT NOT "
        "NULL, text_content TEXT, payload JSONB, embedding VECTOR(3) NOT NULL, score REAL, "
        "confidence REAL, access_count INTEGER, immutable INTEGER, created_at TIMESTAMP, "
        "accessed_at TIMESTAMP, expires_at TIMESTAMP)");
  }

  // The ASSERT returns from this helper only; a test body that called it runs on with the failure
  // recorded.
  void run(std::string_view text, std::vector<sql::Value> params = {}) {
    auto result = conn->execute(text, params);
    ASSERT_TRUE(result.has_value()) << text << ": " << result.error().message();
  }

  // An expiry left out is stored as NULL, which the query's condition lets through. Text, score
  // and confidence are the same for each atom, so they cannot explain a difference in the results.
  void atom(std::int64_t id, std::int64_t region, const char* kind, std::vector<float> embedding,
            const char* payload = "{}", std::optional<std::int64_t> expires = std::nullopt) {
    run("INSERT INTO atoms_t (id, region_id, kind, text_content, payload, embedding, score, "
        "confidence, access_count, immutable, created_at, expires_at) VALUES ($1, $2, $3, 'x', "
        "CAST($4 AS JSONB), $5, 0.5, 1.0, 0, 0, $6, $7)",
        {sql::Value::integer(id), sql::Value::integer(region), sql::Value::text(kind),
         sql::Value::text(payload), sql::Value::vector(embedding), sql::Value::timestamp(kNow),
         expires ? sql::Value::timestamp(*expires) : sql::Value::null()});
  }

  std::vector<std::int64_t> ids_of(const SqlStatement& q) {
    auto rows = conn->query(q.text, q.parameters);
    EXPECT_TRUE(rows.has_value()) << rows.error().message();
    std::vector<std::int64_t> ids;
    // EXPECT_TRUE does not return, so a failed query has to leave here before its rows are read.
    if (!rows) return ids;
    for (const auto& row : rows->rows) ids.push_back(row[0].as_integer());
    return ids;
  }

  // Members are destroyed in reverse order, so the connection goes before this hold on its
  // database.
  std::shared_ptr<Database> db;
  std::unique_ptr<sql::Connection> conn;
};

TEST_F(PlaintextCandidateQuerySql, OrdersLiveAtomsOfTheRegionByDistance) {
  // Cosine distances to kQuery: atom 3 is at 0, 2 near 0.005, 6 near 0.006, 9 near 0.29 and 1 at
  // 1. Atoms 4 and 5 would tie with 3 at 0 if the region or expiry condition let them through.
  atom(1, 7, "fact", {0.0f, 1.0f, 0.0f});
  atom(2, 7, "note", {1.0f, 0.1f, 0.0f}, R"({"topic":"tea"})");
  atom(3, 7, "fact", {1.0f, 0.0f, 0.0f}, R"({"topic":"tea","n":1})");
  atom(4, 8, "fact", {1.0f, 0.0f, 0.0f});              // another region
  atom(5, 7, "fact", {1.0f, 0.0f, 0.0f}, "{}", 1000);  // expired
  atom(6, 7, "fact", {0.9f, 0.0f, 0.1f});
  atom(9, 7, "fact", {0.5f, 0.5f, 0.0f});

  EXPECT_EQ(ids_of(plaintext_candidate_query(input_for({}))),
            (std::vector<std::int64_t>{3, 2, 6, 9, 1}));
  CandidateQueryInput window = input_for({});
  window.limit = 2;
  EXPECT_EQ(ids_of(plaintext_candidate_query(window)), (std::vector<std::int64_t>{3, 2}));

  // The kind leaves 1, 3, 6 and 9 and the topic leaves 2 and 3, so only 3 meets both; its extra
  // key "n" does not stand in the way of containment.
  const std::vector<std::string> facts = {"fact"};
  sql::JsonTree filter = sql::JsonTree::object();
  filter.insert("topic", sql::JsonTree::string("tea"));
  CandidateQueryInput filtered = input_for(facts);
  filtered.payload_filter = &filter;
  EXPECT_EQ(ids_of(plaintext_candidate_query(filtered)), (std::vector<std::int64_t>{3}));
}

}  // namespace recall_candidate_query_test
}  // namespace
}  // namespace keldorn::mem
