/*
 * Fills a fixture region with hand-written atoms, runs recalls over it and compares the hits,
 * their order, their relevance or the exact error text. The early tests cover request checks,
 * expiry, filters and access records. Two tests call the row decoder directly, without a database,
 * and two more send pools of over a thousand atoms through the whole recall. The later ones cover
 * graph expansion, reranking, MMR, interruption and topic quality on real sentences. Expected
 * orders depend on ids, texts and embeddings chosen together, so changing one atom can change what
 * a test proves.
 */
#include "keldorn-mem/recall/recall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "keldorn-mem/engine/tests/recall_corpus.h"
#include "keldorn-mem/engine/tests/recall_test_support.h"
#include "keldorn-mem/plaintext/plaintext_vector_stage.h"
#include "keldorn-mem/ranking/keyword_stage.h"

// The atoms of a test name only the fields that matter to it.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace keldorn::mem::testing {
namespace {

// Pins the request's clock to kTestNow, so whether an atom such as one with expires_at 1000 has
// expired does not depend on when the test runs. Tests that build a request by hand and expect
// hits must set now themselves.
RecallRequest query(std::string text, std::uint64_t k) {
  RecallRequest request = RecallRequest::for_query(std::move(text), k);
  request.now = kTestNow;
  return request;
}

std::string error_of(MemoryResult<std::vector<ProtectedHit>> result) {
  EXPECT_FALSE(result.has_value());
  // An unexpected success gives an empty string, so the caller's comparison fails too and error()
  // is not called on a result that holds a value.
  return result ? "" : result.error().message();
}

// An embedding of `dim` components, farther from toward(dim, 0) as the id grows.
std::vector<float> toward(std::size_t dim, std::int64_t id) {
  std::vector<float> v(dim, 0.0f);
  v[0] = 1.0f;
  // Needs a dim of at least 2. Id 0 lies on the first axis and id 100 is 45 degrees away from it.
  // Even ids 1499 and 1500 differ in cosine by about 0.00004, which a float still tells apart, so
  // no two atoms tie.
  v[1] = 0.01f * static_cast<float>(id);
  return v;
}

TEST_F(RecallTest, KZeroAnswersNothingBeforeAnyCheck) {
  RecallRequest request;
  request.k = 0;
  // The next test shows this weight being refused when k is 5, and this request has no query
  // either. An empty success therefore shows that k = 0 is answered before both checks.
  request.weights.keyword = std::numeric_limits<float>::quiet_NaN();
  auto hits = run_recall(std::move(request));
  ASSERT_TRUE(hits.has_value()) << hits.error().message();
  EXPECT_TRUE(hits->empty());
  // This request has no query either, so the error about the region shows that the region is
  // looked up before the query is checked.
  RecallRequest unknown;
  EXPECT_EQ(error_of(run_recall(std::move(unknown), {}, "nowhere")),
            "region 'nowhere' not found (call create_region first)");
}

TEST_F(RecallTest, RefusesBadWeightsAndAMissingQuery) {
  RecallRequest nan = query("tea", 5);
  nan.weights.keyword = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(error_of(run_recall(std::move(nan))), "recall fusion weight 'keyword' must be finite");
  RecallRequest huge = query("tea", 5);
  // Each weight is finite by itself, but their sum of 6.0e38 is beyond the largest float, about
  // 3.4e38. The check has to cover the weights together as well as one by one.
  huge.weights = {3.0e38f, 0.0f, 3.0e38f, 0.0f};
  EXPECT_EQ(error_of(run_recall(std::move(huge))),
            "recall fusion weights exceed the finite score range");
  RecallRequest none;
  none.k = 5;
  EXPECT_EQ(error_of(run_recall(std::move(none))), "recall requires either text or embedding");
  RecallRequest short_vector;
  short_vector.k = 5;
  short_vector.query_embedding = std::vector<float>(3, 1.0f);
  auto mismatch = run_recall(std::move(short_vector));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().kind(), MemoryErrorKind::DimensionMismatch);
}

TEST_F(RecallTest, RanksTheRegionsLiveAtomsAndRecordsTheirAccess) {
  add({.id = 1, .text = "green tea steeped briefly"});
  add({.id = 2, .text = "the bicycle chain needs oil"});
  add({.id = 3, .text = "black tea in a teapot"});
  // Atoms 4 and 5 contain both query words, so either could take one of the two places if expiry
  // or the region were ignored.
  add({.id = 4, .text = "green tea gone", .expires_at = 1000});
  add({.id = 5, .text = "green tea elsewhere"}, add_region("other"));
  auto ids = recalled_ids(query("green tea", 2));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 3}));
  engine->with_access_records([&](AccessRecords& records) {
    EXPECT_EQ(records[region_id][1].count, 1u);
    EXPECT_EQ(records[region_id][3].count, 1u);
    // Atom 2 was not returned, so it must have no record at all; contains tests that, where
    // comparing a count with 0 would not.
    EXPECT_FALSE(records[region_id].contains(2));
  });
  RecallControls quiet;
  quiet.record_access = false;
  recalled_ids(query("green tea", 2), quiet);
  // The first recall left the count at 1. A second recorded one would make it 2, so an unchanged 1
  // shows that record_access = false was obeyed.
  engine->with_access_records(
      [&](AccessRecords& records) { EXPECT_EQ(records[region_id][1].count, 1u); });
}

TEST_F(RecallTest, FiltersByKindPayloadAndSupersession) {
  add({.id = 1, .kind = "fact", .text = "tea one", .payload = R"({"topic":"tea"})"});
  add({.id = 2, .kind = "note", .text = "tea two", .payload = R"({"topic":"tea"})"});
  add({.id = 3, .kind = "fact", .text = "tea three", .payload = R"({"topic":"other"})"});
  add({.id = 4, .kind = "fact", .text = "tea four"});
  // The source replaces the target: atom 4 hides atom 3 until a request sets include_superseded.
  link(4, 3, "supersedes");
  // Only membership is tested here, so the ids are sorted and the ranking of these similar texts
  // cannot break the test.
  auto sorted = [](std::vector<std::int64_t> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  EXPECT_EQ(sorted(recalled_ids(query("tea", 10))), (std::vector<std::int64_t>{1, 2, 4}));
  RecallRequest all = query("tea", 10);
  all.include_superseded = true;
  EXPECT_EQ(sorted(recalled_ids(std::move(all))), (std::vector<std::int64_t>{1, 2, 3, 4}));
  // Both filters must hold at once. Atom 2 fails on its kind, atom 3 has another topic and is
  // superseded besides, and atom 4 has no topic, which leaves atom 1.
  RecallRequest facts = with_kinds(query("tea", 10), {"fact"});
  facts = with_payload_filter(std::move(facts), [] {
    sql::JsonTree filter = sql::JsonTree::object();
    filter.insert("topic", sql::JsonTree::string("tea"));
    return filter;
  }());
  EXPECT_EQ(recalled_ids(std::move(facts)), (std::vector<std::int64_t>{1}));
}

// A row of the candidate query: atom 7, "fact", an empty payload, its text, score 0.5,
// confidence 0.75, created at 100, no expiry, distance 0.25, keyword 0, not immutable.
sql::Row candidate_row() {
  using sql::Value;
  // Positions matter: the case tables below replace one value by its index and rely on the rest of
  // the row being valid, so that a result can only come from the replaced column.
  return {Value::integer(7), Value::text("fact"), Value::text("{}"),     Value::text("tea"),
          Value::real(0.5),  Value::real(0.75),   Value::timestamp(100), Value::null(),
          Value::real(0.25), Value::real(0.0),    Value::integer(0)};
}

// Each column of a candidate row is refused as the stored-value readers refuse it, the
// first bad column in column order deciding.
TEST(DecodeRecallRow, RefusesEachColumnAsTheStoredValueReadersDo) {
  using sql::Value;
  struct Case {
    std::size_t column;
    Value value;
    const char* error;
  };
  const double infinity = std::numeric_limits<double>::infinity();
  // Column 5 appears twice because a wrong type and an infinite number of the right type give
  // different errors. An out-of-range confidence is an error, whereas the next test shows that a
  // score of 1e300 in column 4 only leaves the row out.
  const Case cases[] = {
      {0, Value::text("7"), "expected integer, got Text('7')"},
      {1, Value::integer(3), "expected text, got Integer(3)"},
      {2, Value::integer(1), "stored payload has unexpected type: Integer(1)"},
      {3, Value::integer(5), "stored text has unexpected type: Integer(5)"},
      {4, Value::text("1"), "stored number has unexpected type: Text('1')"},
      {5, Value::boolean(true), "stored number has unexpected type: Boolean(true)"},
      {5, Value::real(infinity), "stored number is outside the finite f32 range: inf"},
      {6, Value::text("x"), "stored timestamp has unexpected type: Text('x')"},
      {7, Value::text("x"), "expected nullable stored timestamp, got Text('x')"},
      {8, Value::text("x"), "stored number has unexpected type: Text('x')"},
      {9, Value::boolean(true), "stored number has unexpected type: Boolean(true)"},
      {10, Value::integer(2), "stored boolean must be INTEGER 0 or 1, got Integer(2)"},
  };
  for (const Case& c : cases) {
    sql::Row row = candidate_row();
    row[c.column] = c.value;
    RecallCandidate candidate;
    auto decoded = decode_recall_row(row, candidate);
    ASSERT_FALSE(decoded.has_value()) << c.error;
    EXPECT_EQ(decoded.error().message(), c.error);
  }
}

// The values the readers convert decode as they convert them; a score out of the f32
// range leaves the row out.
TEST(DecodeRecallRow, ConvertsWhatTheStoredValueReadersConvert) {
  using sql::Value;
  struct Case {
    const char* name;
    std::size_t column;
    Value value;
    std::function<void(const RecallCandidate&)> check;
  };
  // The first case puts back the id the row already has, so it checks the unchanged row in full.
  // The floats can be compared exactly because 0.5, 0.75 and 0.25 have exact binary forms.
  const Case cases[] = {
      {"the query's own types", 0, Value::integer(7),
       [](const RecallCandidate& c) {
         EXPECT_EQ(c.id, 7);
         EXPECT_EQ(c.kind, "fact");
         EXPECT_EQ(c.payload.kind(), sql::JsonKind::Object);
         EXPECT_EQ(c.text_view(), "tea");
         EXPECT_EQ(c.importance, 0.5f);
         EXPECT_EQ(c.confidence, 0.75f);
         EXPECT_EQ(c.created_at, 100);
         EXPECT_FALSE(c.expires_at.has_value());
         EXPECT_EQ(c.distance, std::optional<float>(0.25f));
         EXPECT_FALSE(c.immutable);
       }},
      {"an integer score", 4, Value::integer(2),
       [](const RecallCandidate& c) { EXPECT_EQ(c.importance, 2.0f); }},
      {"no confidence", 5, Value::null(),
       [](const RecallCandidate& c) { EXPECT_EQ(c.confidence, 0.0f); }},
      {"an integer creation time", 6, Value::integer(5),
       [](const RecallCandidate& c) { EXPECT_EQ(c.created_at, 5); }},
      {"no creation time", 6, Value::null(),
       [](const RecallCandidate& c) { EXPECT_EQ(c.created_at, 0); }},
      {"an expiry", 7, Value::timestamp(9),
       [](const RecallCandidate& c) { EXPECT_EQ(c.expires_at, std::optional<std::int64_t>(9)); }},
      {"an integer expiry", 7, Value::integer(9),
       [](const RecallCandidate& c) { EXPECT_EQ(c.expires_at, std::optional<std::int64_t>(9)); }},
      {"no distance", 8, Value::null(),
       [](const RecallCandidate& c) { EXPECT_FALSE(c.distance.has_value()); }},
      {"a payload with members", 2, Value::text(R"({"topic":"tea"})"),
       [](const RecallCandidate& c) {
         ASSERT_NE(c.payload.find("topic"), nullptr);
         EXPECT_EQ(c.payload.find("topic")->as_string(), "tea");
       }},
      {"no payload", 2, Value::null(),
       [](const RecallCandidate& c) { EXPECT_EQ(c.payload.kind(), sql::JsonKind::Null); }},
      {"no text", 3, Value::null(), [](const RecallCandidate& c) { EXPECT_EQ(c.text_view(), ""); }},
      {"immutable", 10, Value::integer(1),
       [](const RecallCandidate& c) { EXPECT_TRUE(c.immutable); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sql::Row row = candidate_row();
    row[c.column] = c.value;
    RecallCandidate candidate;
    auto decoded = decode_recall_row(row, candidate);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    // Decoding has three outcomes: an error, true for a row to keep and false for a row to leave
    // out. Having a value is therefore not enough; the value must be true as well.
    EXPECT_TRUE(*decoded);
    c.check(candidate);
  }
  sql::Row row = candidate_row();
  // Finite as a double but far above the float maximum, so the decoder succeeds with false and
  // reports no error.
  row[4] = Value::real(1e300);
  RecallCandidate left_out;
  auto decoded = decode_recall_row(row, left_out);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_FALSE(*decoded);
}

TEST_F(RecallTest, AScoreOutsideTheF32RangeLeavesItsAtomOut) {
  // The same rule seen through a whole recall: the bad score costs only its own atom, and atom 2
  // is still returned.
  add({.id = 1, .text = "tea one", .score = 1e300});
  add({.id = 2, .text = "tea two"});
  EXPECT_EQ(recalled_ids(query("tea", 5)), (std::vector<std::int64_t>{2}));
}

// A pool large enough to be decoded on several threads keeps its rows' order, leaves out
// the atoms whose score is out of range wherever they fall, and fails with the first bad
// row in row order, not with whichever bad row was met first.
TEST_F(RecallTest, ALargePoolIsDecodedInRowOrder) {
  constexpr std::int64_t kAtoms = 1500;
  // One transaction spares 1500 separate commits.
  in_one_transaction([&] {
    for (std::int64_t id = 1; id <= kAtoms; ++id) {
      add({.id = id,
           .text = "tea",
           .score = id % 7 == 0 ? 1e300 : 0.5,
           .embedding = toward(kDim, id)});
    }
  });
  // Built afresh for each of the two recalls, because a request is handed over by value. With k
  // equal to the atom count nothing is cut off, and with only the first weight set the hits come
  // back nearest first, which is ascending id.
  const auto request = [&] {
    RecallRequest r;
    r.k = kAtoms;
    r.query_embedding = toward(kDim, 0);
    r.weights = {1.0f, 0.0f, 0.0f, 0.0f};
    r.now = kTestNow;
    return r;
  };
  std::vector<std::int64_t> expected;
  for (std::int64_t id = 1; id <= kAtoms; ++id) {
    // Drops 7, 14 and so on up to 1498, which is 214 atoms, so 1286 are expected.
    if (id % 7 != 0) expected.push_back(id);
  }
  EXPECT_EQ(recalled_ids(request()), expected);
  // The error message repeats the stored flag, so giving the atoms different flags lets the
  // expected Integer(3) identify atom 300.
  for (const auto& [id, flag] : {std::pair{1400, 2}, std::pair{300, 3}}) {
    auto updated = writer().execute(
        fmt::format("UPDATE {} SET immutable = {} WHERE id = {}", table(), flag, id), {});
    ASSERT_TRUE(updated.has_value()) << updated.error().message();
  }
  EXPECT_EQ(error_of(run_recall(request())),
            "stored boolean must be INTEGER 0 or 1, got Integer(3)");
}

// The keyword scores of a pool decoded on several threads are the BM25 scores over the
// atoms kept alone, in row order: an atom left out for its score, wherever it falls (on
// either side of a chunk's edge too), counts toward no length, frequency or pool size.
TEST_F(RecallTest, ALargePoolScoresItsKeywordsOverTheKeptAtomsAlone) {
  constexpr std::int64_t kAtoms = 1100;
  const auto left_out = [](std::int64_t id) {
    // None of the ids listed singly is a multiple of 7, so each has to be named to be left out;
    // 1100, for example, leaves a remainder of 1.
    return id % 7 == 0 || id == 256 || id == 257 || id == 512 || id == 513 || id == kAtoms;
  };
  const auto text_of = [&](std::int64_t id) {
    // Left-out atoms are heavy with query words, so counting even their lengths or term
    // frequencies would shift the scores of the others. Kept texts vary: id 3 gets three "Tea" and
    // a "green", while id 10 stays "a cup of" and matches nothing.
    std::string text = left_out(id) ? "tea tea tea tea tea tea tea tea green" : "a cup of";
    for (std::int64_t i = 0; i < id % 5; ++i) text += " Tea";
    if (id % 3 == 0) text += " green";
    return text;
  };
  in_one_transaction([&] {
    for (std::int64_t id = 1; id <= kAtoms; ++id) {
      add({.id = id,
           .text = text_of(id),
           .score = left_out(id) ? 1e300 : 0.5,
           .embedding = toward(kDim, id)});
    }
  });
  std::vector<std::string> kept_texts;
  std::vector<std::int64_t> kept_ids;
  for (std::int64_t id = 1; id <= kAtoms; ++id) {
    if (left_out(id)) continue;
    kept_texts.push_back(text_of(id));
    kept_ids.push_back(id);
  }
  const std::string text = "green tea";
  // The views point into kept_texts, so they are taken only after its last push_back; a later
  // reallocation would leave them dangling.
  const std::vector<std::string_view> views(kept_texts.begin(), kept_texts.end());
  std::vector<float> bm25(views.size(), 0.0f);
  ASSERT_TRUE(bm25_scores(views, keyword_terms(text), bm25, nullptr).has_value());
  const float top = *std::max_element(bm25.begin(), bm25.end());
  // Guards the division below and makes sure that the comparison is not between scores that are
  // all zero.
  ASSERT_GT(top, 0.0f);
  std::map<std::int64_t, float> expected;
  // The best score becomes 1 and the others fractions of it, the scale on which the recall is
  // expected to report keyword relevance.
  for (std::size_t i = 0; i < kept_ids.size(); ++i) expected[kept_ids[i]] = bm25[i] / top;

  RecallRequest request;
  request.k = kAtoms;
  request.query = text;
  request.query_embedding = toward(kDim, 0);
  // With the keyword weight alone at 1, a hit's relevance is its scaled keyword score and nothing
  // else is mixed in.
  request.weights = {0.0f, 1.0f, 0.0f, 0.0f};
  request.now = kTestNow;
  auto hits = run_recall(std::move(request));
  ASSERT_TRUE(hits.has_value()) << hits.error().message();
  std::map<std::int64_t, float> relevance;
  for (const ProtectedHit& hit : *hits) {
    // A hit without relevance is entered as -1, so it shows up in the comparison and an empty
    // optional is not read.
    relevance[hit.content().id] = hit.content().relevance.value_or(-1.0f);
  }
  // Comparing whole maps checks the set of atoms too: kept atoms that match no query word must
  // still be returned, and left-out ones must be absent.
  EXPECT_EQ(relevance, expected);
}

TEST_F(RecallTest, ExpandsAlongEdgesAfterTheDirectHits) {
  add({.id = 1, .text = "seed tea"});
  add({.id = 9, .text = "unrelated nine"});
  add({.id = 5, .text = "unrelated five"});
  add({.id = 4, .text = "unrelated four"});
  add({.id = 6, .text = "unrelated six", .expires_at = 1000});
  // Atom 9 is added and linked before atom 5, yet 5 is expected first: neighbours come by depth
  // and then by id. Atom 4 is reached only through 9, at depth 2, and the expired atom 6 is not
  // reached.
  link(1, 9, "causes");
  link(1, 5, "refines");
  link(9, 4, "causes");
  link(1, 6, "causes");
  RecallRequest request = query("seed tea", 1);
  // Up to two hops and 100 neighbours; with the first member empty, both "causes" and "refines"
  // edges are followed. Since k is 1, the other atoms can only arrive through the graph.
  request.graph = GraphScope{{}, 2, 100};
  auto hits = run_recall(std::move(request));
  ASSERT_TRUE(hits.has_value()) << hits.error().message();
  std::vector<std::pair<std::int64_t, std::optional<std::uint64_t>>> got;
  for (const auto& h : *hits) got.emplace_back(h.content().id, h.content().graph_depth);
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::optional<std::uint64_t>>>{
                     {1, std::nullopt}, {5, 1}, {9, 1}, {4, 2}}));
  // A neighbour is reached by an edge and not scored against the query, so it carries a depth but
  // no relevance.
  EXPECT_FALSE((*hits)[1].content().relevance.has_value());
}

TEST_F(RecallTest, TheGraphLimitTruncatesAndAboveTheEngineLimitRefuses) {
  add({.id = 1, .text = "seed tea"});
  in_one_transaction([&] {
    // Both ends are included, which makes 101 neighbours, one more than the limit of 100 below.
    for (std::int64_t id = 100; id <= 200; ++id) {
      add({.id = id, .text = "neighbour"});
      link(1, id, "causes");
    }
  });
  RecallRequest request = query("seed tea", 1);
  request.graph = GraphScope{{}, 1, 100};
  auto hits = run_recall(std::move(request));
  ASSERT_TRUE(hits.has_value()) << hits.error().message();
  // The seed plus 100 neighbours. The limit does not count the direct hit, and the highest id,
  // 200, is the one dropped.
  ASSERT_EQ(hits->size(), 101u);
  EXPECT_EQ(hits->back().content().id, 199);
  RecallRequest over = query("seed tea", 1);
  // One above the engine's own limit. Such a request is refused outright and not lowered to
  // 100000.
  over.graph = GraphScope{{}, 1, 100001};
  EXPECT_EQ(error_of(run_recall(std::move(over))),
            "graph expansion exceeds the work limit of 100000");
}

class FakeReranker : public Reranker {
 public:
  std::string_view model_id() const override { return "fake"; }
  // Prefers longer passages.
  ScoresResult rerank_interruptible(std::string_view, std::span<const std::string_view> passages,
                                    CancelFlag) const override {
    std::vector<float> scores;
    // Scoring by length puts atom 2 first in the test below, the reverse of the ranking without a
    // reranker, so the reranker's influence is visible.
    for (auto p : passages) scores.push_back(static_cast<float>(p.size()));
    return scores;
  }
};

TEST_F(RecallTest, AnAttachedRerankerRanksByReciprocalRankFusion) {
  add({.id = 1, .text = "tea"});
  add({.id = 2, .text = "tea with a much longer passage"});
  engine->attach_reranker(std::make_shared<FakeReranker>());
  auto hits = run_recall(query("tea", 2));
  ASSERT_TRUE(hits.has_value()) << hits.error().message();
  ASSERT_EQ(hits->size(), 2u);
  // Each is first in one ranking: a tie at 1/20 + 1/21, broken by id.
  EXPECT_EQ((*hits)[0].content().id, 1);
  // A first place adds 1/20 and a second place 1/21, so both atoms get about 0.098.
  EXPECT_FLOAT_EQ(*(*hits)[0].content().relevance, 1.0f / 20.0f + 1.0f / 21.0f);
  RecallControls no_rerank;
  no_rerank.rerank_allowed = false;
  auto fused = run_recall(query("tea", 2), no_rerank);
  ASSERT_TRUE(fused.has_value());
  // Two first places would give at most 0.1 under rank fusion, so a relevance above 0.2 shows that
  // the attached reranker was skipped.
  EXPECT_GT(*(*fused)[0].content().relevance, 0.2f);
}

TEST_F(RecallTest, MmrPushesNearDuplicatesBack) {
  add({.id = 1, .text = "tea tea tea"});
  add({.id = 2, .text = "tea tea tea"});
  add({.id = 3, .text = "tea coffee"});
  RecallControls mmr;
  mmr.mmr = {true, 3, 0.3f};
  // Atoms 1 and 2 have the same text. Once 1 is chosen, 2 repeats it completely and loses its
  // place to the less similar atom 3.
  EXPECT_EQ(recalled_ids(query("tea", 3), mmr), (std::vector<std::int64_t>{1, 3, 2}));
}

TEST_F(RecallTest, ASetFlagInterrupts) {
  add({.id = 1, .text = "tea"});
  // Set before the call, so the interruption does not depend on timing.
  buffer::CancelFlag flag{1};
  auto hits = recall(*engine, "notes", query("tea", 1), {}, &flag);
  ASSERT_FALSE(hits.has_value());
  EXPECT_EQ(hits.error().kind(), MemoryErrorKind::Database);
}

// A wider mock embedding, so hash collisions between unrelated words stay rare.
class RecallQualityTest : public RecallTest {
 protected:
  RecallQualityTest() : RecallTest(2048) {}
};

TEST_F(RecallQualityTest, FindsTheTopicOfRealSentences) {
  std::int64_t id = 1;
  // The unused entry at index 0 lets an atom's id, which starts at 1, index its topic directly.
  // The add and the emplace_back below must stay paired to keep this true.
  std::vector<std::string> topic_of(1, "");
  in_one_transaction([&] {
    for (const CorpusTopic& topic : recall_corpus()) {
      for (std::string_view sentence : topic.sentences) {
        add({.id = id++, .text = std::string(sentence)});
        topic_of.emplace_back(topic.name);
      }
    }
  });
  std::size_t right = 0;
  std::size_t asked = 0;
  for (const CorpusTopic& topic : recall_corpus()) {
    for (std::string_view text : topic.queries) {
      RecallRequest request = query(std::string(text), 5);
      request.weights = {0.45f, 0.2f, 0.0f, 0.15f};
      for (std::int64_t hit : recalled_ids(std::move(request))) {
        ++asked;
        if (topic_of[static_cast<std::size_t>(hit)] == topic.name) ++right;
      }
    }
  }
  // Requires all 60 queries to return five hits each, so a recall that returns too few cannot
  // raise the share of right ones.
  ASSERT_EQ(asked, 60u * 5u);
  // At least 270 of the 300 hits must belong to the topic of their query.
  EXPECT_GE(static_cast<double>(right) / static_cast<double>(asked), 0.9);
}

}  // namespace
}  // namespace keldorn::mem::testing
