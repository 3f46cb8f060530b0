// mem_remember and mem_remember_batch on both region kinds: new atoms, replays under an
// idempotency key, refused reuse of a key, provenance edges, all-or-nothing batches, and
// what a batch and its resend cost in embedder calls and transactions.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "keldorn-mcp/tests/memory_fixture.h"
#include "keldorn-mem/engine/tests/counting_embedder.h"
#include "keldorn-mem/reads/edge_listing.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::frame_json;
using testing::MemoryFixture;

// The helpers here are shared with the cost tests further down, which derive from this fixture.
class MemRememberTest : public MemoryFixture {
 protected:
  // Counts atoms by asking the tool, not the engine. On a failed call it returns -1, which no
  // expected count equals, so the caller's comparison fails as well instead of reading an empty
  // result. The error text is evaluated by gtest only when the expectation fails, so error() is
  // not touched on success.
  std::int64_t live_count() {
    auto got = call("mem_summarize", "{}");
    EXPECT_TRUE(got.has_value()) << got.error().message;
    return got ? std::stoll(compact(*got->find("total"))) : -1;
  }
};

TEST_P(MemRememberTest, StoresAFactAndRepeatsWithoutAKey) {
  auto first = call("mem_remember", R"({"text":"hello","idempotency_key":null})");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  // The id is taken from the reply, since the test assumes no more than that ids start at 1 or
  // above.
  std::int64_t id = std::stoll(compact(*first->find("id")));
  EXPECT_GE(id, 1);
  // Comparing the whole reply, not single members, also catches a member added or dropped.
  EXPECT_EQ(compact(*first),
            R"({"id":)" + std::to_string(id) + R"(,"inserted":true,"status":"stored"})");
  // The first call sent a null key and this one sends none. Both mean "no key", so equal text is
  // stored twice under two ids.
  auto second = call("mem_remember", R"({"text":"hello"})");
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_NE(compact(*second->find("id")), compact(*first->find("id")));
  auto got = call("mem_get", R"({"ids":[)" + std::to_string(id) + "]}");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // Neither call named a kind, so this pins the default.
  EXPECT_EQ(got->find("results")->as_array()[0].find("atom")->find("kind")->as_string(), "fact");
}

TEST_P(MemRememberTest, ReplaysAKeyAndRefusesItsReuse) {
  auto first = call("mem_remember", R"({"text":"hello","idempotency_key":"k1"})");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_TRUE(first->find("inserted")->as_bool());
  auto replay = call("mem_remember", R"({"text":"hello","idempotency_key":"k1"})");
  ASSERT_TRUE(replay.has_value()) << replay.error().message;
  EXPECT_FALSE(replay->find("inserted")->as_bool());
  EXPECT_EQ(replay->find("status")->as_string(), "stored");
  EXPECT_EQ(compact(*replay->find("id")), compact(*first->find("id")));
  // The key decides which atom is looked up and the rest of the request must then match. With k1
  // bound to "hello", sending "other" is refused, and the message names the atom that holds the
  // key.
  auto changed = call("mem_remember", R"({"text":"other","idempotency_key":"k1"})");
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().kind, ToolError::Kind::Rejected);
  EXPECT_EQ(changed.error().message, "idempotency key is already bound to atom " +
                                         compact(*first->find("id")) + " with a different request");
  // Three calls, one atom: neither the replay nor the refusal stored anything.
  EXPECT_EQ(live_count(), 1);
}

TEST_P(MemRememberTest, RecordsProvenanceWithEvidence) {
  std::vector<std::int64_t> sources = remember({atom("a"), atom("b")});
  // The sources go in as b, a. The checks below hold for every edge alike, so they do not depend
  // on the order in which edges are listed.
  auto stored = call("mem_remember", R"({"text":"c","evidence":{"note":"x"},"sources":[)" +
                                         std::to_string(sources[1]) + "," +
                                         std::to_string(sources[0]) + "]}");
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  std::string id = compact(*stored->find("id"));
  // Provenance edges start at the new atom and point to its sources, so filtering by src finds
  // both of them.
  auto edges = call("mem_edges", R"({"src":)" + id + "}");
  ASSERT_TRUE(edges.has_value()) << edges.error().message;
  const JsonTree::Array& listed = edges->find("edges")->as_array();
  ASSERT_EQ(listed.size(), 2u);
  for (const JsonTree& edge : listed) {
    EXPECT_EQ(edge.find("kind")->as_string(), "derived_from");
    EXPECT_EQ(compact(*edge.find("evidence")), R"({"note":"x"})");
  }
}

// The region is empty, so 999 names no atom. The count of 0 afterwards shows that the new atom is
// not left behind without its edge.
TEST_P(MemRememberTest, RefusesASourceThatIsNotLive) {
  auto stored = call("mem_remember", R"({"text":"c","sources":[999]})");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().kind, ToolError::Kind::Rejected);
  EXPECT_EQ(live_count(), 0);
}

// Builds one batch entry by splicing the arguments in unescaped: text must already be valid inside
// a JSON string. The event-reading test below relies on this to send JSON escapes through.
std::string entry(std::string_view text, std::string_view key, std::string_view kind = "fact") {
  return R"({"text":")" + std::string(text) + R"(","kind":")" + std::string(kind) +
         R"(","idempotency_key":")" + std::string(key) + R"("})";
}

// Joins finished entries with commas. std::exchange yields true once, for the first entry, so two
// entries e1 and e2 give {"atoms":[e1,e2]} with no leading comma.
std::string batch_of(std::initializer_list<std::string> entries) {
  std::string out = R"({"atoms":[)";
  bool first = true;
  for (const std::string& e : entries) out += (std::exchange(first, false) ? "" : ",") + e;
  return out + "]}";
}

TEST_P(MemRememberTest, BatchReplaysKnownKeysInOrder) {
  auto first = call("mem_remember_batch", batch_of({entry("a", "A"), entry("b", "B")}));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  const JsonTree::Array& made = first->find("results")->as_array();
  ASSERT_EQ(made.size(), 2u);
  std::string a = compact(*made[0].find("id")), b = compact(*made[1].find("id"));
  // Ids are handed out in entry order without gaps, so b follows a directly.
  EXPECT_EQ(std::stoll(b), std::stoll(a) + 1);
  EXPECT_TRUE(made[0].find("inserted")->as_bool());
  auto again = call("mem_remember_batch", batch_of({entry("a", "A"), entry("b", "B")}));
  ASSERT_TRUE(again.has_value()) << again.error().message;
  // Entries of a batch reply carry id and inserted but no status, unlike the reply to a single
  // mem_remember.
  EXPECT_EQ(compact(*again), R"({"results":[{"id":)" + a + R"(,"inserted":false},{"id":)" + b +
                                 R"(,"inserted":false}]})");
  // The new entry sits between two known ones, so a reply that grouped stored and replayed entries
  // would put c in the wrong place.
  auto mixed =
      call("mem_remember_batch", batch_of({entry("a", "A"), entry("c", "C"), entry("b", "B")}));
  ASSERT_TRUE(mixed.has_value()) << mixed.error().message;
  const JsonTree::Array& results = mixed->find("results")->as_array();
  EXPECT_EQ(compact(*results[0].find("id")), a);
  EXPECT_TRUE(results[1].find("inserted")->as_bool());
  EXPECT_EQ(compact(*results[2].find("id")), b);
  EXPECT_FALSE(results[2].find("inserted")->as_bool());
  // The binding is per kind: the same key under another kind stores a new atom.
  auto other_kind = call("mem_remember_batch", batch_of({entry("a", "A", "note")}));
  ASSERT_TRUE(other_kind.has_value()) << other_kind.error().message;
  EXPECT_TRUE(other_kind->find("results")->as_array()[0].find("inserted")->as_bool());
  // The four are a, b, c and the "note" copy of a; the replays added none.
  EXPECT_EQ(live_count(), 4);
}

// Read from the arguments' events, a batch stores what its tree would: the tree's resend
// replays every entry (the same request, text and kind included), and the atoms read
// back as sent.
TEST_P(MemRememberTest, BatchFromTheArgumentsEventsStoresWhatItsTreeWould) {
  const std::string plain = batch_of(
      {entry(R"(a \"q\" \u00e9\n)", "a", "note"), R"({"idempotency_key":"b","text":"B"})"});
  // The second batch adds a nested payload with the number 1.50. Both ways of reading must agree
  // on it, or the resend would count as a different request and be refused.
  for (const std::string& arguments :
       {plain, batch_of({R"({"text":"C","idempotency_key":"c","payload":{"x":[1.50]}})"})}) {
    auto taped = call_from_tape("mem_remember_batch", arguments);
    ASSERT_TRUE(taped.has_value()) << taped.error().message;
    auto resent = call("mem_remember_batch", arguments);
    ASSERT_TRUE(resent.has_value()) << resent.error().message;
    std::string replayed = *taped;
    // Turns the first reply into the one expected from a replay: same ids, inserted false.
    // Searching from the start each time still ends, because "false" does not contain "true", and
    // the reply holds no atom text that could be hit by mistake.
    for (std::size_t at; (at = replayed.find("true")) != std::string::npos;) {
      replayed.replace(at, 4, "false");
    }
    EXPECT_EQ(compact(*resent), replayed) << arguments;
  }
  // By now this batch is known, so sending it again is one more replay that yields the id of the
  // atom stored in the loop.
  auto first = frame_json(*call_from_tape("mem_remember_batch", plain));
  std::string id = compact(*first.find("results")->as_array()[0].find("id"));
  auto got = call("mem_get", R"({"ids":[)" + id + "]}");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  const JsonTree* atom = got->find("results")->as_array()[0].find("atom");
  // The escapes come back decoded: this C++ literal holds the characters themselves, where the
  // request held backslash sequences.
  EXPECT_EQ(atom->find("text")->as_string(), "a \"q\" \u00e9\n");
  EXPECT_EQ(atom->find("kind")->as_string(), "note");
}

TEST_P(MemRememberTest, BatchWithAChangedKeyStoresNothing) {
  auto first = call("mem_remember_batch", batch_of({entry("a", "A")}));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  std::string a = compact(*first->find("results")->as_array()[0].find("id"));
  // The new entry stands before the refused one. If entries were written one by one, "new" would
  // already be stored when "changed" fails, and the count below would be 2.
  auto changed = call("mem_remember_batch", batch_of({entry("new", "N"), entry("changed", "A")}));
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().kind, ToolError::Kind::Rejected);
  EXPECT_EQ(changed.error().message,
            "idempotency key is already bound to atom " + a + " with a different request");
  EXPECT_EQ(live_count(), 1);
}

// An importance is read as the nearest double and that rounded to a float; within the
// float range any number is accepted.
TEST_P(MemRememberTest, StoresAnImportanceAsItsDoubleRoundsToAFloat) {
  struct Case {
    std::string_view given, stored;
  };
  // The first number is 2^60 + 2^36 + 1. Doubles there are 256 apart, so the 1 is lost and 2^60 +
  // 2^36 remains, exactly halfway between the floats 2^60 and 2^60 + 2^37. The tie goes to the
  // even one, 2^60, printed 1.1529215e+18. Rounding straight to a float would see the 1 and go up,
  // to 1.1529216e+18. The third case is the largest float, and 1e-50 lies below the smallest one,
  // so it becomes zero instead of being refused.
  for (Case c : {Case{"1152921573326323713", "1.1529215e+18"},
                 Case{"-1152921573326323713", "-1.1529215e+18"},
                 Case{"3.4028235e+38", "3.4028235e+38"}, Case{"1e-50", "0.0"}}) {
    auto stored = call("mem_remember", R"({"text":"x","importance":)" + std::string(c.given) + "}");
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    auto got = call("mem_get", R"({"ids":[)" + compact(*stored->find("id")) + "]}");
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(compact(*got->find("results")->as_array()[0].find("atom")->find("importance")),
              c.stored)
        << c.given;
  }
}

TEST_P(MemRememberTest, BatchOfTheLimitStoresConsecutiveIds) {
  std::string arguments = R"({"atoms":[)";
  for (int i = 0; i < 1000; ++i) {
    // Every entry has its own key, so none can be a replay and all of them need a new id.
    arguments += (i ? "," : "") + entry("atom " + std::to_string(i), "key " + std::to_string(i));
  }
  auto stored = call("mem_remember_batch", arguments + "]}");
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  const JsonTree::Array& results = stored->find("results")->as_array();
  ASSERT_EQ(results.size(), 1000u);
  std::int64_t first = std::stoll(compact(*results[0].find("id")));
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Position i must hold first + i, which checks the reply order and the absence of gaps
    // together.
    EXPECT_EQ(std::stoll(compact(*results[i].find("id"))), first + static_cast<std::int64_t>(i));
  }
}

INSTANTIATE_TEST_SUITE_P(Regions, MemRememberTest,
                         ::testing::Values(testing::RegionKind::Plaintext,
                                           testing::RegionKind::Encrypted),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

// A call's cost, counted around it on the database and the region's embedder.
struct CallCost {
  int embedder_calls = 0;
  // Taken from the counter of transaction ids, so it rises when a write transaction is begun,
  // whether or not it commits.
  std::uint64_t write_transactions = 0;
  std::uint64_t commits = 0;
  std::uint64_t snapshots = 0;
  std::uint64_t engine_writes = 0;
};

// Deriving brings in the helpers but not the tests, because gtest ties a TEST_P to the fixture it
// names.
class MemBatchCostTest : public MemRememberTest {
 protected:
  // Members are initialised before the constructor body runs, so counting already exists here
  // although it is declared below. The embedder has to be in place before SetUp, which gtest calls
  // after construction.
  MemBatchCostTest() { region_embedder = counting; }

  // Shared with the region, so the test can read the call count while the region uses the same
  // object.
  std::shared_ptr<mem::testing::CountingEmbedder> counting =
      std::make_shared<mem::testing::CountingEmbedder>(8);

  // Reads running totals, which mean something only as a difference between two tallies. The
  // manager's lock is held while they are read and released on return, so the call being measured
  // never runs under it.
  CallCost tally() {
    txn::TxnManager& manager = db->manager();
    std::lock_guard guard(manager.lock);
    return {.embedder_calls = counting->calls.load(),
            .write_transactions = manager.next_txn_id.load(),
            .commits = manager.generation.load(),
            .snapshots = manager.readers.opened(),
            .engine_writes = engine->locks().write_counter.load()};
  }
  // The batch's result text and what the call cost.
  std::pair<std::string, CallCost> costed(const std::string& arguments) {
    // Nothing but the call stands between the two tallies, so the cost of setting up the region
    // and of earlier batches drops out.
    const CallCost before = tally();
    auto result = call("mem_remember_batch", arguments);
    const CallCost after = tally();
    EXPECT_TRUE(result.has_value()) << result.error().message;
    return {result ? compact(*result) : "",
            {.embedder_calls = after.embedder_calls - before.embedder_calls,
             .write_transactions = after.write_transactions - before.write_transactions,
             .commits = after.commits - before.commits,
             .snapshots = after.snapshots - before.snapshots,
             .engine_writes = after.engine_writes - before.engine_writes}};
  }
};

TEST_P(MemBatchCostTest, ABatchIsOneEmbedderCallAndOneTransactionAndItsResendOneReadOnly) {
  std::string thousand = R"({"atoms":[)";
  for (int i = 0; i < 1000; ++i) {
    thousand += (i ? "," : "") + entry("atom " + std::to_string(i), "key " + std::to_string(i));
  }
  thousand += "]}";
  // All keys are new here: the 1000 texts must reach the embedder together and be committed
  // together.
  const auto [stored, first] = costed(thousand);
  EXPECT_EQ(first.embedder_calls, 1);
  EXPECT_EQ(first.write_transactions, 1u);
  EXPECT_EQ(first.commits, 1u);

  const auto [replayed, resend] = costed(thousand);
  std::string expected = stored;
  // The search resumes where the last replacement was made, so a reply of 1000 entries is not
  // scanned again from the start each time.
  for (std::size_t at = 0; (at = expected.find("true", at)) != std::string::npos;) {
    expected.replace(at, 4, "false");
  }
  EXPECT_EQ(replayed, expected);
  // Zero calls means that the keys are looked up before any text is embedded; a known entry needs
  // no vector.
  EXPECT_EQ(resend.embedder_calls, 0);
  EXPECT_EQ(resend.write_transactions, 0u);
  EXPECT_EQ(resend.commits, 0u);
  EXPECT_EQ(resend.engine_writes, 0u);
  // The lookups of all 1000 keys share one read-only transaction: a resend of one entry
  // opens as many snapshots.
  const auto [one_replayed, one] = costed(batch_of({entry("atom 0", "key 0")}));
  // Confirms that the single entry was a replay too, without which its snapshot count would be no
  // fair measure.
  EXPECT_EQ(one_replayed.find("true"), std::string::npos) << one_replayed;
  // Measured against a resend of one entry, not a fixed number, so the test does not depend on how
  // many snapshots a call opens besides the lookups.
  EXPECT_EQ(resend.snapshots, one.snapshots);
  EXPECT_EQ(one.write_transactions, 0u);
}

// The derived fixture is a suite of its own and needs its own instantiation; the one for
// MemRememberTest does not reach it.
INSTANTIATE_TEST_SUITE_P(Regions, MemBatchCostTest,
                         ::testing::Values(testing::RegionKind::Plaintext,
                                           testing::RegionKind::Encrypted),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

}  // namespace
}  // namespace keldorn::mcp
