/*
 * Checks recall on an encrypted region from writing to ranking, with a plaintext region as the
 * yardstick. SetUp opens both regions with one embedder; write() stores atoms in a transaction and
 * then updates the in-memory state, and recalled() reduces the hits to ids in ranked order. The
 * tests follow the cached index as it is built and kept across a write, the filters, and the
 * equality of both regions' answers.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "keldorn-mem/engine/atom_writes.h"
#include "keldorn-mem/engine/pending_atom_slots.h"
#include "keldorn-mem/engine/recall.h"
#include "keldorn-mem/engine/region_open.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/sealed_ann_entry.h"
#include "keldorn-mem/engine/tests/engine_test_support.h"
#include "keldorn-mem/engine/tests/recall_corpus.h"

namespace keldorn::mem::testing {
namespace {

constexpr std::uint64_t kDim = 256;

AtomInput atom(std::string text, std::string kind = "fact", std::string topic = "") {
  AtomInput input;
  input.text = std::move(text);
  input.kind = std::move(kind);
  input.payload = sql::JsonTree::object();
  // Without a topic the payload stays an empty object, so a filter on topic cannot match the atom.
  if (!topic.empty()) input.payload.insert("topic", sql::JsonTree::string(std::move(topic)));
  input.importance = 0.5f;
  // One creation time for both regions' copies, so recency cannot tell them apart.
  input.created_at = 1'700'000'000'000'000;
  return input;
}

// One plaintext and one encrypted region of the same mock embedder, written alike.
class SealedRecallTest : public EngineTest {
 protected:
  void SetUp() override {
    start(true);
    // An ASSERT that fails inside start() returns only from start(), so SetUp has to stop by
    // itself before it uses the engine.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(open_plaintext_region(*engine, "plain", embedder).has_value());
    ASSERT_TRUE(open_encrypted_region(*engine, "sealed", embedder).has_value());
  }

  Region region(std::string_view name) { return *lookup_region(*engine, name); }

  // The order matters: vectors are computed before the session lock is taken, the atoms are
  // written between BEGIN and COMMIT, and only after the commit are the write generation and
  // highest id raised, so recall is not told of atoms it cannot read yet.
  std::vector<std::int64_t> write(std::string_view name, std::vector<AtomInput> atoms) {
    const Region r = region(name);
    auto vectors = embed_passages(name, r, atoms, nullptr);
    EXPECT_TRUE(vectors.has_value());
    DatabaseHandle session = engine->lock_session();
    auto conn = connect();
    EXPECT_TRUE(conn->execute_sql("BEGIN").has_value());
    // Holds a pointer to session, so it must be declared after it and thereby destroyed before it.
    PendingAtomSlots pending(&session);
    auto ids = track(pending, write_live_batch(*db, *conn, r, std::move(atoms), std::move(*vectors),
                                               pending, nullptr));
    EXPECT_TRUE(ids.has_value()) << ids.error().message();
    EXPECT_TRUE(conn->execute_sql("COMMIT").has_value());
    bump_write_generation(*engine, r);
    for (std::int64_t id : ids.value_or(std::vector<std::int64_t>{})) raise_max_atom_id(r, id);
    return ids.value_or(std::vector<std::int64_t>{});
  }

  std::vector<std::int64_t> recalled(std::string_view name, RecallRequest request) {
    RecallControls controls;
    // Keeps recalls from recording accesses, so an earlier query leaves nothing behind that could
    // affect a later one.
    controls.record_access = false;
    auto hits = recall(*engine, name, std::move(request), controls, nullptr);
    EXPECT_TRUE(hits.has_value()) << hits.error().message();
    std::vector<std::int64_t> ids;
    if (hits) {
      for (const auto& h : *hits) ids.push_back(h.content().id);
    }
    return ids;
  }

  bool cache_filled(std::string_view name) {
    const Region r = region(name);
    // The state pointer is guarded by this lock; a shared hold is enough for reading it.
    std::shared_lock read(r.sealed_cache->lock);
    return r.sealed_cache->state != nullptr;
  }

  std::shared_ptr<const Embedder> embedder =
      std::make_shared<MockEmbedder>(kDim, DistanceMetric::Cosine);
};

RecallRequest query(std::string text, std::uint64_t k) {
  RecallRequest request = RecallRequest::for_query(std::move(text), k);
  // A fixed time later than the atoms' created_at gives them the same age in every run, so the
  // ranking does not depend on the clock.
  request.now = 1'800'000'000'000'000;
  return request;
}

TEST_F(SealedRecallTest, RecallsFromARebuiltIndexAndKeepsItAcrossWrites) {
  EXPECT_TRUE(recalled("sealed", query("tea", 5)).empty());
  // A recall over an empty region leaves the cache unfilled; the first one that has atoms to
  // search fills it.
  EXPECT_FALSE(cache_filled("sealed"));
  const auto ids = write(
      "sealed", {atom("green tea leaves"), atom("bicycle chain oil"), atom("black tea in a pot")});
  // The first atom shares both query words, the third only 'tea' and the second none, which gives
  // this order for k = 2.
  EXPECT_EQ(recalled("sealed", query("green tea", 2)), (std::vector<std::int64_t>{ids[0], ids[2]}));
  EXPECT_TRUE(cache_filled("sealed"));
  // A remember keeps the cache; the newer atom is found by the exact pass.
  const auto more = write("sealed", {atom("green tea again")});
  EXPECT_TRUE(cache_filled("sealed"));
  EXPECT_EQ(recalled("sealed", query("green tea again", 1)), more);
}

TEST_F(SealedRecallTest, FiltersKindsPayloadsAndSupersededAtoms) {
  const auto ids = write("sealed", {atom("tea one", "fact", "tea"), atom("tea two", "note", "tea"),
                                    atom("tea three", "fact", "other"), atom("tea four")});
  {
    auto conn = connect();
    ASSERT_TRUE(conn->execute_sql(fmt::format("INSERT INTO memory_edges (src_id, dst_id, kind) "
                                              "VALUES ({}, {}, 'supersedes')",
                                              ids[3], ids[2]))
                    .has_value());
  }
  auto sorted = [](std::vector<std::int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // The third atom is missing because the edge above runs from the fourth to it as 'supersedes'.
  // Sorting takes the ranking out of the comparison.
  EXPECT_EQ(sorted(recalled("sealed", query("tea", 10))),
            (std::vector<std::int64_t>{ids[0], ids[1], ids[3]}));
  RecallRequest facts = with_kinds(query("tea", 10), {"fact"});
  sql::JsonTree filter = sql::JsonTree::object();
  filter.insert("topic", sql::JsonTree::string("tea"));
  facts = with_payload_filter(std::move(facts), std::move(filter));
  // Only the first atom passes both filters: the second is a note, the fourth has no topic, and
  // the third is superseded and has another topic.
  EXPECT_EQ(recalled("sealed", std::move(facts)), (std::vector<std::int64_t>{ids[0]}));
}

// The same atoms in both kinds of region answer every query alike. k = 1250 makes the
// candidate pool (4 × k) the whole region, so neither approximate index decides which
// atoms reach fusion; every hit's distance is exact on both sides.
TEST_F(SealedRecallTest, EncryptedAndPlaintextRegionsAnswerAlike) {
  // The fixed seed makes a failing query come up again on the next run with the same standard
  // library.
  std::mt19937 random(7);
  std::vector<std::string> words;
  for (const CorpusTopic& topic : recall_corpus()) {
    for (std::string_view sentence : topic.sentences) {
      std::size_t at = 0;
      while (at < sentence.size()) {
        std::size_t end = sentence.find(' ', at);
        // The last word has no space after it: end becomes the sentence's length, and the step
        // past it ends the loop.
        if (end == std::string_view::npos) end = sentence.size();
        words.emplace_back(sentence.substr(at, end - at));
        at = end + 1;
      }
    }
  }
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  const char* kinds[] = {"fact", "note", "evidence"};
  const char* topics[] = {"a", "b", "c", "d"};
  std::vector<AtomInput> atoms;
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    for (int w = 0; w < 8; ++w) text += words[pick(random)] + " ";
    // 3 and 4 share no factor, so all twelve pairs of kind and topic occur, each 416 or 417 times.
    atoms.push_back(atom(text, kinds[i % 3], topics[i % 4]));
  }
  std::vector<AtomInput> copy;
  // copy.size() is read before the push and equals the atom's index, so this repeats the i % 4
  // used above.
  for (const AtomInput& a : atoms) copy.push_back(atom(a.text, a.kind, topics[copy.size() % 4]));
  const auto plain_ids = write("plain", std::move(atoms));
  const auto sealed_ids = write("sealed", std::move(copy));
  ASSERT_EQ(plain_ids.size(), 5000u);
  // Works because both batches hand out ids in the same steps: if the plaintext ids began at 1 and
  // the sealed ones at 5001, the offset would be 5000 and id 17 would match 5017.
  const std::int64_t offset = sealed_ids.front() - plain_ids.front();
  for (int q = 0; q < 100; ++q) {
    const std::string text = words[pick(random)] + " " + words[pick(random)];
    // Without filters, with kinds, with a payload filter, in turn.
    RecallRequest request = query(text, 1250);
    if (q % 3 == 1) request = with_kinds(std::move(request), {"fact", "note"});
    if (q % 3 == 2) {
      sql::JsonTree filter = sql::JsonTree::object();
      // The filtered queries reach all four topics: q = 2, 5, 8 and 11 pick c, b, a and d.
      filter.insert("topic", sql::JsonTree::string(topics[q % 4]));
      request = with_payload_filter(std::move(request), std::move(filter));
    }
    RecallRequest same = request;
    auto plain = recalled("plain", std::move(request));
    for (auto& id : plain) id += offset;
    // The lists are compared in order, not as sets, so atoms with equal scores must also be ranked
    // alike in both regions.
    ASSERT_EQ(plain, recalled("sealed", std::move(same))) << text;
  }
}

}  // namespace
}  // namespace keldorn::mem::testing
