// The memory engine's recall query on the ANN path over 100,000 atoms: a region and two
// kinds served by the index, a payload filter, the expiry OR and an uncorrelated NOT IN
// subquery left as the residual. Its top 10 must match the exact answer, computed here
// from the generated rows, on at least 95% of the ids for regions of 1% and 0.1%.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "keldorn-sql/executor/ann_topk/ann_index_cache.h"
#include "keldorn-sql/executor/tests/scan_test_support.h"
#include "keldorn-sql/executor/tests/select_fixture.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql::testing {
namespace {

// Must equal the width in VECTOR(16) of the table below, because the stored embeddings and the
// query vectors are both sized from it.
constexpr int kDim = 16;
constexpr std::int64_t kNow = 1000;

struct Atom {
  std::int64_t id = 0;
  std::int64_t region = 0;
  std::string kind;
  bool tagged = false;
  std::optional<std::int64_t> expires_at;
  bool forgotten = false;
  std::vector<float> embedding;
};

class AnnRecallQueryTest : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    run_all(
        {"CREATE TABLE atoms (id INTEGER PRIMARY KEY, region_id INTEGER, kind TEXT, "
         "payload JSONB, expires_at INTEGER, embedding VECTOR(16))",
         "CREATE INDEX atoms_embedding ON atoms USING ann (embedding) WITH "
         "(metric = 'cosine', filters = 'region_id,kind')",
         "CREATE TABLE forgotten (atom_id INTEGER PRIMARY KEY)"});
    // The fixed seed makes the rows repeatable. Adding, removing or reordering a draw in the loop
    // shifts the values of all later atoms.
    std::mt19937 gen(42);
    std::normal_distribution<float> value(0.0f, 1.0f);
    // Twenty kinds keep the index's cells (region, kind) small, and its build short.
    std::vector<std::string> kinds = {"fact", "evidence"};
    for (int k = 0; k < 18; ++k) kinds.push_back(fmt::format("kind{}", k));
    // Regions 0..89 hold 1000 atoms each (1%), regions 100..199 hold 100 (0.1%).
    for (std::int64_t id = 1; id <= 100000; ++id) {
      Atom a;
      a.id = id;
      // Ids 1 and 91 both land in region 0, id 90 in region 89, id 90001 in region 100 and id
      // 100000 in region 199.
      a.region = id <= 90000 ? (id - 1) % 90 : 100 + (id - 90001) % 100;
      a.kind = kinds[gen() % kinds.size()];
      a.tagged = gen() % 4 != 0;
      // Drawn once and tested twice: about a tenth of the atoms get 995 (expired), a tenth 1005
      // (still live), and the rest stay NULL.
      const auto expiry = gen() % 10;
      if (expiry == 0) a.expires_at = kNow - 5;
      if (expiry == 1) a.expires_at = kNow + 5;
      a.forgotten = gen() % 20 == 0;
      a.embedding.resize(kDim);
      for (float& v : a.embedding) v = value(gen);
      atoms.push_back(std::move(a));
    }
    const auto tagged = parse_jsonb_text(R"({"tag": "x", "n": 1})");
    const auto untagged = parse_jsonb_text(R"({"tag": "y"})");
    ASSERT_TRUE(tagged.has_value() && untagged.has_value());
    auto txn = db->begin_write();
    ASSERT_TRUE(txn.has_value());
    for (const Atom& a : atoms) {
      // The values follow the column order after id, which goes into the key instead.
      const auto row = scan_testing::row_of(
          {Value::integer(a.region), Value::text(a.kind), a.tagged ? *tagged : *untagged,
           a.expires_at ? Value::integer(*a.expires_at) : Value::null(),
           Value::vector(a.embedding)});
      ASSERT_TRUE(
          txn::table_insert(*txn, "atoms", scan_testing::key_of({Value::integer(a.id)}), row, true)
              .has_value());
      if (a.forgotten) {
        ASSERT_TRUE(txn::table_insert(*txn, "forgotten",
                                      scan_testing::key_of({Value::integer(a.id)}),
                                      scan_testing::row_of({}), true)
                        .has_value());
      }
    }
    ASSERT_TRUE(txn::commit(std::move(*txn)).has_value());
  }

  // Brute-force reference: applies the query's conditions to the atoms kept by SetUp and returns
  // up to ten ids by cosine distance, nearest first.
  std::vector<std::int64_t> exact(const std::vector<float>& q, std::int64_t region) const {
    std::vector<std::pair<double, std::int64_t>> scored;
    double qq = 0;
    for (float v : q) qq += double(v) * v;
    for (const Atom& a : atoms) {
      // The negation of the SQL WHERE clause, so the two must change together. An atom without an
      // expiry passes, as with expires_at IS NULL, and one expiring exactly at kNow is dropped.
      if (a.region != region || (a.kind != "fact" && a.kind != "evidence") || !a.tagged ||
          (a.expires_at && *a.expires_at <= kNow) || a.forgotten) {
        continue;
      }
      double dot = 0, vv = 0;
      for (int i = 0; i < kDim; ++i) {
        dot += double(q[i]) * a.embedding[i];
        vv += double(a.embedding[i]) * a.embedding[i];
      }
      scored.emplace_back(1.0 - dot / (std::sqrt(qq) * std::sqrt(vv)), a.id);
    }
    // Pairs compare by distance first, then by id, so equal distances order the same way on every
    // run.
    std::sort(scored.begin(), scored.end());
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < scored.size() && i < 10; ++i) ids.push_back(scored[i].second);
    return ids;
  }

  std::vector<Atom> atoms;
};

TEST_F(AnnRecallQueryTest, TopTenMatchTheExactAnswer) {
  const std::string sql =
      "SELECT id FROM atoms WHERE region_id = $2 AND kind IN ('fact', 'evidence') "
      "AND payload @> CAST('{\"tag\": \"x\"}' AS JSONB) AND (expires_at IS NULL OR expires_at > "
      "$3) "
      "AND id NOT IN (SELECT atom_id FROM forgotten) ORDER BY embedding <=> $1 LIMIT 10";
  std::mt19937 gen(9);
  std::normal_distribution<float> value(0.0f, 1.0f);
  // On average about 64 atoms of region 5 pass all filters (1000 x 2/20 x 3/4 x 9/10 x 19/20), but
  // only about 6 of region 150, so there the limit is usually not reached.
  for (std::int64_t region : {5, 150}) {
    std::size_t matched = 0;
    std::size_t total = 0;
    for (int round = 0; round < 5; ++round) {
      std::vector<float> q(kDim);
      for (float& v : q) v = value(gen);
      const auto rows =
          rows_of(sql, {Value::vector(q), Value::integer(region), Value::integer(kNow)});
      const auto truth = exact(q, region);
      // With fewer than ten qualifying atoms this demands that the query finds as many as exist,
      // not merely close neighbours.
      ASSERT_EQ(rows.size(), truth.size()) << region;
      std::set<std::int64_t> want(truth.begin(), truth.end());
      for (const auto& row : rows) matched += want.contains(std::stoll(row[0]));
      total += truth.size();
    }
    // Recall is pooled over the five rounds: with ten ids in each, total is 50 and at least 48
    // must match.
    EXPECT_GE(static_cast<double>(matched), 0.95 * static_cast<double>(total)) << region;
  }
  // Looked up after the queries, since correct rows alone would not show which path produced them.
  // The 5 in the key is the zero-based position of embedding.
  auto locked = conn->catalog().extensions->lock();
  auto entry = cached_ann_entry(locked, "ann:atoms:5:cosine");
  ASSERT_TRUE(entry.has_value());
  ASSERT_NE(*entry, nullptr) << "the query did not take the ANN path";
  // All atoms are indexed, including expired, untagged and forgotten ones, which are left for the
  // residual filter to remove.
  EXPECT_EQ((*entry)->index->point_count(), 100000u);
}

}  // namespace
}  // namespace keldorn::sql::testing
