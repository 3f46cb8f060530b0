#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <random>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "keldorn-crypto/blake3.h"
#include "keldorn-mem/engine/region_open.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/tests/engine_test_support.h"
#include "keldorn-mem/engine/tests/ops_fixture.h"
#include "keldorn-mem/engine/tests/recall_corpus.h"
#include "keldorn-mem/plaintext/plaintext_vector_stage.h"
#include "keldorn-mem/ranking/keyword_stage.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/recall/recall.h"
#include "keldorn-mem/sealed/deferred_segment_writes.h"
#include "keldorn-mem/sealed/sealed_ann_entry.h"
#include "keldorn-mem/sealed/sealed_atom_reads.h"
#include "keldorn-mem/sealed/sealed_content_fingerprint.h"
#include "keldorn-mem/sealed/sealed_segment_load.h"
#include "keldorn-mem/sealed/sealed_segment_names.h"
#include "keldorn-mem/sealed/sealed_segment_write.h"
#include "keldorn-mem/sealed/segment_key_records.h"
#include "keldorn-mem/writes/atom_writes.h"
#include "keldorn-mem/writes/evict.h"
#include "keldorn-mem/writes/evolve.h"
#include "keldorn-mem/writes/forget.h"
#include "keldorn-mem/writes/update_payload.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::mem::testing {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace sealed_recall_test {

constexpr std::uint64_t kDim = 256;

AtomInput atom(std::string text, std::string kind = "fact", std::string topic = "") {
  AtomInput input;
  input.text = std::move(text);
  input.kind = std::move(kind);
  input.payload = sql::JsonTree::object();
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
    if (HasFatalFailure()) return;
    ASSERT_TRUE(open_plaintext_region(*engine, "plain", embedder).has_value());
    ASSERT_TRUE(open_encrypted_region(*engine, "sealed", embedder).has_value());
  }

  Region region(std::string_view name) { return *lookup_region(*engine, name); }

  std::vector<std::int64_t> write(std::string_view name, std::vector<AtomInput> atoms) {
    const Region r = region(name);
    auto ids = store_committed(*engine, *db, *connect(), name, r, std::move(atoms));
    for (std::int64_t id : ids) raise_max_atom_id(r, id);
    return ids;
  }

  std::vector<std::int64_t> recalled(std::string_view name, RecallRequest request,
                                     RecallControls controls = {}) {
    controls.record_access = false;
    auto hits = recall(*engine, name, std::move(request), controls, nullptr);
    EXPECT_TRUE(hits.has_value()) << hits.error().message();
    std::vector<std::int64_t> ids;
    if (hits) {
      for (const auto& h : *hits) ids.push_back(h.content().id);
    }
    return ids;
  }

  void tombstone(std::uint64_t owner, std::uint32_t slot, std::uint64_t generation) {
    DatabaseHandle session = engine->lock_session();
    const TombstoneRequest request{.atom_id = owner, .slot = slot, .generation = generation};
    ASSERT_TRUE(db->tombstone_batch(session, {&request, 1}).has_value());
  }
  // Erases an atom's key as a forget does, leaving its row.
  void erase_key(std::string_view name, std::int64_t id) {
    auto found = rows(fmt::format("SELECT key_slot, key_gen FROM {} WHERE id = {}",
                                  region(name).atoms_table, id));
    ASSERT_EQ(found.size(), 1u);
    tombstone(static_cast<std::uint64_t>(id), static_cast<std::uint32_t>(found[0][0].as_integer()),
              static_cast<std::uint64_t>(found[0][1].as_integer()));
  }

  // Whether the cached index came from the stored segment; false without an entry.
  bool loaded_from_segment(std::string_view name) {
    const Region r = region(name);
    std::shared_lock read(r.sealed_cache->lock);
    const auto* entry = dynamic_cast<const SealedAnnEntry*>(r.sealed_cache->state.get());
    return entry != nullptr && entry->loaded_from_segment;
  }

  // The serial of the cached entry, 0 without one.
  std::uint64_t entry_serial(std::string_view name) {
    const Region r = region(name);
    std::shared_lock read(r.sealed_cache->lock);
    const auto* entry = dynamic_cast<const SealedAnnEntry*>(r.sealed_cache->state.get());
    return entry != nullptr ? entry->serial : 0;
  }

  bool cache_filled(std::string_view name) {
    const Region r = region(name);
    std::shared_lock read(r.sealed_cache->lock);
    return r.sealed_cache->state != nullptr;
  }

  std::shared_ptr<const Embedder> embedder =
      std::make_shared<MockEmbedder>(kDim, DistanceMetric::Cosine);
};

RecallRequest query(std::string text, std::uint64_t k) {
  RecallRequest request = RecallRequest::for_query(std::move(text), k);
  request.now = 1'800'000'000'000'000;
  return request;
}

std::vector<AtomInput> numbered_atoms(std::size_t count) {
  std::vector<AtomInput> atoms;
  for (std::size_t i = 0; i < count; ++i) {
    atoms.push_back(atom(fmt::format("note {} on topic {} and day {}", i, i % 31, i % 7),
                         i % 3 == 0 ? "note" : "fact"));
  }
  return atoms;
}

TEST_F(SealedRecallTest, RecallsFromARebuiltIndexAndKeepsItAcrossWrites) {
  EXPECT_TRUE(recalled("sealed", query("tea", 5)).empty());
  EXPECT_FALSE(cache_filled("sealed"));
  const auto ids = write(
      "sealed", {atom("green tea leaves"), atom("bicycle chain oil"), atom("black tea in a pot")});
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
  EXPECT_EQ(sorted(recalled("sealed", query("tea", 10))),
            (std::vector<std::int64_t>{ids[0], ids[1], ids[3]}));
  RecallRequest facts = with_kinds(query("tea", 10), {"fact"});
  sql::JsonTree filter = sql::JsonTree::object();
  filter.insert("topic", sql::JsonTree::string("tea"));
  facts = with_payload_filter(std::move(facts), std::move(filter));
  EXPECT_EQ(recalled("sealed", std::move(facts)), (std::vector<std::int64_t>{ids[0]}));
}

// A supersedes edge hides its target only while its source is a live atom of the
// region: indexed, or newer than the index; not expired, not without its key (an
// encrypted region's), not of another region (for the plaintext one, a region of the
// same atoms table). Edges added or removed, and sources expired, after a recall count
// at the next one.
TEST_F(SealedRecallTest, SupersedesEdgesHideTheirTargetsOnlyFromLiveSources) {
  ASSERT_TRUE(open_plaintext_region(*engine, "elsewhere", embedder).has_value());
  ASSERT_EQ(region("elsewhere").atoms_table, region("plain").atoms_table);
  struct Case {
    const char* name;
    bool erases_key;
  };
  for (const Case& c : {Case{"sealed", true}, Case{"plain", false}}) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM memory_edges");
    const auto t =
        write(c.name, {atom("tea target zero"), atom("tea target one"), atom("tea target two"),
                       atom("tea target three"), atom("tea target four"), atom("tea target five")});
    const auto s = write(c.name, {atom("coffee live source"), atom("coffee expired source"),
                                  atom("coffee erased source")});
    const auto elsewhere = write("elsewhere", {atom("coffee source of another region")});
    exec(fmt::format("UPDATE {} SET expires_at = 1000 WHERE id = {}", region(c.name).atoms_table,
                     s[1]));
    if (c.erases_key) erase_key(c.name, s[2]);
    ASSERT_FALSE(recalled(c.name, query("tea", 20)).empty());
    // Written after the index was built: found by the exact pass over newer atoms.
    const auto newer = write(c.name, {atom("coffee newer source")});
    auto link = [&](std::int64_t src, std::int64_t dst) {
      exec(fmt::format(
          "INSERT INTO memory_edges (src_id, dst_id, kind) VALUES ({}, {}, 'supersedes')", src,
          dst));
    };
    link(s[0], t[0]);
    link(s[1], t[1]);
    link(s[2], t[2]);
    link(elsewhere[0], t[3]);
    link(newer[0], t[4]);
    auto sorted_recall = [&](RecallRequest request) {
      auto ids = recalled(c.name, std::move(request));
      std::sort(ids.begin(), ids.end());
      return ids;
    };
    using Ids = std::vector<std::int64_t>;
    // A plaintext atom has no key to lose, so its third source stays live.
    Ids expected = c.erases_key ? Ids{t[1], t[2], t[3], t[5], s[0], newer[0]}
                                : Ids{t[1], t[3], t[5], s[0], s[2], newer[0]};
    EXPECT_EQ(sorted_recall(query("tea", 20)), expected);
    RecallRequest all = query("tea", 20);
    all.include_superseded = true;
    Ids everything = {t[0], t[1], t[2], t[3], t[4], t[5], s[0], newer[0]};
    if (!c.erases_key) everything.insert(everything.end() - 1, s[2]);
    EXPECT_EQ(sorted_recall(std::move(all)), everything);
    link(s[0], t[5]);
    exec(fmt::format("DELETE FROM memory_edges WHERE src_id = {} AND dst_id = {}", s[0], t[0]));
    expected = c.erases_key ? Ids{t[0], t[1], t[2], t[3], s[0], newer[0]}
                            : Ids{t[0], t[1], t[3], s[0], s[2], newer[0]};
    EXPECT_EQ(sorted_recall(query("tea", 20)), expected);
    // A source the recall's kinds keep out of its rows is read by key; once it expires
    // after a recall judged it, its target comes back at the next one.
    const auto note = write(c.name, {atom("coffee note source", "note")});
    link(note[0], t[0]);
    auto facts = [&] { return with_kinds(query("tea", 20), {"fact"}); };
    const Ids before_note = expected;
    expected.erase(expected.begin());
    EXPECT_EQ(sorted_recall(facts()), expected);
    exec(fmt::format("UPDATE {} SET expires_at = 1000 WHERE id = {}", region(c.name).atoms_table,
                     note[0]));
    expected = before_note;
    EXPECT_EQ(sorted_recall(facts()), expected);
  }
}

// Half of a region larger than the first window superseded by one atom: the first
// window keeps too few candidates and a wider one is read. The recall answers within a
// request budget of 8 MiB, holding only the wider window's candidates: less than the
// one window of 4096 that the same recall keeps when it includes superseded atoms. The
// supersedes edges are not joined with whole atoms tables, which alone would read more
// than the budget.
TEST_F(SealedRecallTest, AHalfSupersededRegionIsRecalledWithinItsReadBudget) {
  for (const char* name : {"sealed", "plain"}) {
    SCOPED_TRACE(name);
    exec("DELETE FROM memory_edges");
    const auto ids = write(name, numbered_atoms(6000));
    const auto source = write(name, {atom("the note that replaces half of them")});
    ASSERT_EQ(ids.size(), 6000u);
    ASSERT_FALSE(recalled(name, query("note on topic 7", 10)).empty());
    {
      auto conn = connect();
      ASSERT_TRUE(conn->execute_sql("BEGIN").has_value());
      for (std::size_t i = 0; i < ids.size(); i += 2) {
        ASSERT_TRUE(conn->execute_sql(fmt::format("INSERT INTO memory_edges (src_id, dst_id, "
                                                  "kind) VALUES ({}, {}, 'supersedes')",
                                                  source[0], ids[i]))
                        .has_value());
      }
      ASSERT_TRUE(conn->execute_sql("COMMIT").has_value());
    }
    const std::unordered_set<std::int64_t> superseded = [&] {
      std::unordered_set<std::int64_t> out;
      for (std::size_t i = 0; i < ids.size(); i += 2) out.insert(ids[i]);
      return out;
    }();
    auto spent = [&](bool include_superseded) -> std::uint64_t {
      ReadLimitScope request(524288);  // 8 MiB, 256 KiB an item
      const std::uint64_t before = request.engine_budget()->remaining();
      RecallRequest asked = query("note on topic 7", 10);
      asked.include_superseded = include_superseded;
      const auto found = recalled(name, std::move(asked));
      EXPECT_EQ(found.size(), 10u);
      if (!include_superseded) {
        for (std::int64_t id : found) EXPECT_FALSE(superseded.contains(id)) << id;
      }
      return before - request.engine_budget()->remaining();
    };
    const std::uint64_t with_superseded = spent(true);
    const std::uint64_t without = spent(false);
    EXPECT_GT(without, 0u);
    EXPECT_LT(without, with_superseded);
  }
}

// A plaintext region's windows keep the very candidates, in the same order, that one
// query with the superseded filter inside gives: the atoms no live atom of the region
// supersedes, both ends unexpired. Sources live, expired, of another region or missing;
// a third of the region superseded, then nine in ten; first windows of the pool and of
// what the last recall kept.
TEST_F(SealedRecallTest, PlaintextWindowsKeepWhatTheFilteredQueryGives) {
  ASSERT_TRUE(open_plaintext_region(*engine, "elsewhere", embedder).has_value());
  const auto ids = write("plain", numbered_atoms(9000));
  const auto elsewhere = write("elsewhere", {atom("a source of another region")});
  const Region plain = region("plain");
  exec(fmt::format("UPDATE {} SET expires_at = 1000 WHERE id % 97 = 0 AND region_id = {}",
                   plain.atoms_table, plain.region_id));
  std::mt19937_64 random(7);
  auto link_share = [&](std::size_t every) {
    exec("DELETE FROM memory_edges");
    auto conn = connect();
    ASSERT_TRUE(conn->execute_sql("BEGIN").has_value());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i % 10 >= every) continue;
      std::int64_t src = ids[random() % ids.size()];
      if (i % 13 == 0) src = elsewhere[0];
      if (i % 17 == 0) src = ids.back() + 1000;  // no such atom
      if (src == ids[i]) continue;
      ASSERT_TRUE(conn->execute_sql(fmt::format("INSERT INTO memory_edges (src_id, dst_id, kind) "
                                                "VALUES ({}, {}, 'supersedes') ON CONFLICT DO "
                                                "NOTHING",
                                                src, ids[i]))
                      .has_value());
    }
    ASSERT_TRUE(conn->execute_sql("COMMIT").has_value());
  };
  const std::string filter = fmt::format(
      "id NOT IN (SELECT e.dst_id FROM memory_edges e JOIN {0} src ON src.id = e.src_id JOIN {0} "
      "dst ON dst.id = e.dst_id WHERE e.kind = 'supersedes' AND src.region_id = $2 AND "
      "dst.region_id = $2 AND (src.expires_at IS NULL OR src.expires_at > $3) AND "
      "(dst.expires_at IS NULL OR dst.expires_at > $3))",
      plain.atoms_table);
  for (std::size_t every : {3u, 9u}) {
    SCOPED_TRACE(every);
    link_share(every);
    for (const char* text : {"note on topic 7", "day 3", "note 4321"}) {
      for (int round = 0; round < 2; ++round) {
        CandidateQueryInput input;
        const std::string_view texts[] = {text};
        const std::vector<float> vector = (*embedder->embed_queries(texts)).front();
        input.atoms_table = plain.atoms_table;
        input.query_vector = vector;
        input.region_id = plain.region_id;
        input.k = 5;
        input.now = 1'800'000'000'000'000;
        SqlStatement reference = plaintext_candidate_query(input);
        reference.text.insert(reference.text.find(" ORDER BY"), " AND " + filter);
        std::vector<std::int64_t> expected;
        for (const sql::Row& row : rows(reference.text, reference.parameters)) {
          expected.push_back(row[0].as_integer());
        }
        auto found = plaintext_candidates(*engine, "plain", plain, input,
                                          keyword_terms(std::nullopt), nullptr);
        ASSERT_TRUE(found.has_value()) << found.error().message();
        std::vector<std::int64_t> got;
        for (const RecallCandidate& c : *found) got.push_back(c.id);
        EXPECT_EQ(got, expected) << text << " round " << round;
      }
    }
  }
}

// Newer atoms that the payload filter refuses are counted until they are opened, so the
// first window is opened and still falls short of the pool; the wider window that
// replaces it ends holding what one window of all the region at once holds.
TEST_F(SealedRecallTest, AWindowReplacedByAWiderOneGivesBackItsCharges) {
  std::vector<AtomInput> indexed;
  for (std::size_t i = 0; i < 4000; ++i) {
    indexed.push_back(atom(fmt::format("note {} on topic {}", i, i % 31), "fact", "a"));
  }
  write("sealed", std::move(indexed));
  ASSERT_FALSE(recalled("sealed", query("note on topic 7", 10)).empty());
  std::vector<AtomInput> newer;
  for (std::size_t i = 0; i < 900; ++i) {
    newer.push_back(atom(fmt::format("note {} on topic {}", 4000 + i, i % 31), "fact", "b"));
  }
  write("sealed", std::move(newer));
  auto spent = [&](std::uint64_t k) -> std::uint64_t {
    sql::JsonTree filter = sql::JsonTree::object();
    filter.insert("topic", sql::JsonTree::string("a"));
    ReadLimitScope request;
    const std::uint64_t before = request.engine_budget()->remaining();
    EXPECT_EQ(
        recalled("sealed", with_payload_filter(query("note on topic 7", k), std::move(filter)))
            .size(),
        k);
    return before - request.engine_budget()->remaining();
  };
  // k 1250: one window of 10000, the whole region, keeping the 4000 atoms of topic a.
  // The first recall also pays for reads made once.
  const std::uint64_t whole = (spent(1250), spent(1250));
  EXPECT_EQ(spent(10), whole);
}

// The same atoms in both kinds of region answer every query alike. k = 1250 makes the
// candidate pool (4 × k) the whole region, so neither approximate index decides which
// atoms reach fusion; every hit's distance is exact on both sides.
TEST_F(SealedRecallTest, EncryptedAndPlaintextRegionsAnswerAlike) {
  std::mt19937 random(7);
  std::vector<std::string> words;
  for (const CorpusTopic& topic : recall_corpus()) {
    for (std::string_view sentence : topic.sentences) {
      std::size_t at = 0;
      while (at < sentence.size()) {
        std::size_t end = sentence.find(' ', at);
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
    atoms.push_back(atom(text, kinds[i % 3], topics[i % 4]));
  }
  std::vector<AtomInput> copy;
  for (const AtomInput& a : atoms) copy.push_back(atom(a.text, a.kind, topics[copy.size() % 4]));
  const auto plain_ids = write("plain", std::move(atoms));
  const auto sealed_ids = write("sealed", std::move(copy));
  ASSERT_EQ(plain_ids.size(), 5000u);
  const std::int64_t offset = sealed_ids.front() - plain_ids.front();
  for (int q = 0; q < 100; ++q) {
    const std::string text = words[pick(random)] + " " + words[pick(random)];
    // Without filters, with kinds, with a payload filter, in turn.
    RecallRequest request = query(text, 1250);
    if (q % 3 == 1) request = with_kinds(std::move(request), {"fact", "note"});
    if (q % 3 == 2) {
      sql::JsonTree filter = sql::JsonTree::object();
      filter.insert("topic", sql::JsonTree::string(topics[q % 4]));
      request = with_payload_filter(std::move(request), std::move(filter));
    }
    RecallRequest same = request;
    auto plain = recalled("plain", std::move(request));
    for (auto& id : plain) id += offset;
    ASSERT_EQ(plain, recalled("sealed", std::move(same))) << text;
  }
}

// A window large enough to be copied and key-checked over the task pool gives, hit for
// hit, what one thread gives: the same atoms in the same order with the same texts, and
// an atom whose key was erased in neither.
TEST_F(SealedRecallTest, ALargeWindowOnOneThreadGivesWhatThePoolGives) {
  const auto ids = write("sealed", numbered_atoms(1500));
  ASSERT_EQ(ids.size(), 1500u);
  erase_key("sealed", ids[700]);
  const auto on_threads = [&](int threads) {
    tbb::task_arena arena(threads);
    return arena.execute([&] {
      RecallControls controls;
      controls.record_access = false;
      std::vector<std::pair<std::int64_t, std::string>> hits;
      auto found = recall(*engine, "sealed", query("note on topic 7", 1400), controls, nullptr);
      EXPECT_TRUE(found.has_value()) << found.error().message();
      if (found) {
        for (const auto& h : *found) hits.emplace_back(h.content().id, h.content().text);
      }
      return hits;
    });
  };
  const auto pooled = on_threads(4);
  const auto alone = on_threads(1);
  EXPECT_EQ(pooled.size(), 1400u);
  EXPECT_EQ(pooled, alone);
  for (const auto& [id, text] : pooled) EXPECT_NE(id, ids[700]);
}

// An index of 100 atoms serves recalls while up to 25 atoms are newer than it (found by
// the exact pass); the 26th makes the next recall build a new one.
// The whole-region read gives on the way the fingerprint the fingerprint scan gives, over
// rows of every stored column's kind, including a row whose key was erased (hashed
// unconfirmed) and one whose seal does not open (hashed confirmed, left out of the rows);
// a read after a cursor gives none. Every stored difference changes it.
TEST_F(SealedRecallTest, TheWholeRegionReadGivesTheScansFingerprint) {
  std::vector<AtomInput> atoms = numbered_atoms(90);
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    atoms[i].confidence = 0.25f * static_cast<float>(i % 4);
    atoms[i].immutable = i % 5 == 0;
    if (i % 3 == 1) atoms[i].expires_at = 1'900'000'000'000'000 + static_cast<std::int64_t>(i);
  }
  const std::vector<std::int64_t> ids = write("sealed", std::move(atoms));
  const Region r = region("sealed");
  erase_key("sealed", ids[10]);
  // Another atom's seal under this atom's id fails authentication.
  exec(fmt::format("UPDATE {0} SET sealed = (SELECT sealed FROM {0} WHERE id = {1}) WHERE id = {2}",
                   r.atoms_table, ids[21], ids[20]));
  auto fingerprint = [&] {
    auto conn = connect();
    auto scan = sealed_ann_fingerprint(*conn, *db, r, nullptr, nullptr);
    EXPECT_TRUE(scan.has_value()) << scan.error().message();
    return scan ? scan->content : vector::Fingerprint{};
  };
  auto read = [&](std::optional<std::int64_t> after) {
    auto conn = connect();
    std::optional<vector::Fingerprint> content;
    auto rows = read_sealed_atom_rows(*conn, *db, r, after, nullptr, &content);
    EXPECT_TRUE(rows.has_value()) << rows.error().message();
    if (!after) {
      EXPECT_EQ(rows->size(), 88u);
    }
    return content;
  };
  const vector::Fingerprint before = fingerprint();
  EXPECT_EQ(read(std::nullopt), before);
  {
    // The same bytes laid out whole and hashed at once: label, region id, dimension and
    // lorix metric, then per row its id, sealed bytes and key status, and for a live key
    // kind, importance, confidence, creation time, immutability and expiry.
    std::vector<std::uint8_t> layout;
    auto put = [&layout](std::uint64_t v, int size) {
      for (int i = 0; i < size; ++i) layout.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto put_bytes = [&layout](std::span<const std::uint8_t> b) {
      layout.insert(layout.end(), b.begin(), b.end());
    };
    const std::string_view label = "keldorn-mem sealed ANN content fingerprint v1";
    put_bytes({reinterpret_cast<const std::uint8_t*>(label.data()), label.size()});
    put(static_cast<std::uint64_t>(r.region_id), 8);
    put(kDim, 2);
    put(2, 1);
    const auto stored = rows(fmt::format("SELECT id, sealed FROM {} ORDER BY id", r.atoms_table));
    ASSERT_EQ(stored.size(), 90u);
    for (std::size_t i = 0; i < stored.size(); ++i) {
      put(static_cast<std::uint64_t>(stored[i][0].as_integer()), 8);
      put(stored[i][1].bytes().size(), 8);
      put_bytes(stored[i][1].bytes());
      put(i == 10 ? 0 : 1, 1);
      if (i == 10) continue;
      const std::string_view kind = i % 3 == 0 ? "note" : "fact";
      put(kind.size(), 8);
      put_bytes({reinterpret_cast<const std::uint8_t*>(kind.data()), kind.size()});
      put(std::bit_cast<std::uint32_t>(0.5f), 4);
      put(std::bit_cast<std::uint32_t>(0.25f * static_cast<float>(i % 4)), 4);
      put(1'700'000'000'000'000, 8);
      put(i % 5 == 0 ? 1 : 0, 1);
      put(i % 3 == 1 ? 1 : 0, 1);
      if (i % 3 == 1) put(1'900'000'000'000'000 + i, 8);
    }
    EXPECT_EQ(before, crypto::blake3_hash(layout));
  }
  EXPECT_EQ(read(ids[50]), std::nullopt);

  const std::vector<std::string> changes = {
      fmt::format("UPDATE {} SET confidence = 0.5 WHERE id = {}", r.atoms_table, ids[3]),
      fmt::format("UPDATE {} SET expires_at = NULL WHERE id = {}", r.atoms_table, ids[4]),
      fmt::format("UPDATE {} SET kind = 'note' WHERE id = {}", r.atoms_table, ids[5]),
  };
  vector::Fingerprint last = before;
  for (const std::string& change : changes) {
    SCOPED_TRACE(change);
    exec(change);
    const vector::Fingerprint now = fingerprint();
    EXPECT_NE(now, last);
    EXPECT_EQ(read(std::nullopt), now);
    last = now;
  }
}

TEST_F(SealedRecallTest, AnIndexOf100ToleratesTwentyFiveNewerAtoms) {
  auto entry = [&] {
    const Region r = region("sealed");
    std::shared_lock read(r.sealed_cache->lock);
    return static_cast<const void*>(r.sealed_cache->state.get());
  };
  write("sealed", numbered_atoms(100));
  ASSERT_EQ(recalled("sealed", query("note", 3)).size(), 3u);
  const void* built = entry();
  ASSERT_NE(built, nullptr);
  std::vector<AtomInput> newer;
  for (int i = 0; i < 25; ++i) newer.push_back(atom(fmt::format("fresh walnut {}", i)));
  const auto fresh = write("sealed", std::move(newer));
  EXPECT_EQ(recalled("sealed", query("fresh walnut 24", 1)), (std::vector{fresh.back()}));
  EXPECT_EQ(entry(), built);
  const auto last = write("sealed", {atom("fresh walnut 25")});
  EXPECT_EQ(recalled("sealed", query("fresh walnut 25", 1)), last);
  EXPECT_NE(entry(), built);
}

// MMR reads each hit's embedding again: a plaintext region's column, an encrypted
// region's seal; both regions choose alike.
TEST_F(SealedRecallTest, MmrPushesNearDuplicatesBackInBothKindsOfRegion) {
  RecallControls mmr;
  mmr.mmr = {true, 3, 0.3f};
  for (const char* name : {"plain", "sealed"}) {
    const auto ids = write(name, {atom("tea tea tea"), atom("tea tea tea"), atom("tea coffee")});
    EXPECT_EQ(recalled(name, query("tea", 3), mmr),
              (std::vector<std::int64_t>{ids[0], ids[2], ids[1]}))
        << name;
  }
}

// The walk from the direct hits, by hop and then id, in both kinds of region; an atom
// that expired or lost its key is not reached, and each neighbour arrives opened.
TEST_F(SealedRecallTest, ExpandsAlongEdgesInBothKindsOfRegion) {
  for (const char* name : {"plain", "sealed"}) {
    const auto ids =
        write(name, {atom("seed tea"), atom("unrelated nine"), atom("unrelated five"),
                     atom("unrelated four"), atom("unrelated expired"), atom("unrelated erased")});
    exec(fmt::format("UPDATE {} SET expires_at = 1000 WHERE id = {}", region(name).atoms_table,
                     ids[4]));
    if (std::string_view(name) == "sealed") erase_key(name, ids[5]);
    auto conn = connect();
    for (auto [src, dst, kind] :
         {std::tuple{0, 1, "causes"}, std::tuple{0, 2, "refines"}, std::tuple{1, 3, "causes"},
          std::tuple{0, 4, "causes"}, std::tuple{2, 5, "causes"}}) {
      ASSERT_TRUE(conn->execute_sql(fmt::format("INSERT INTO memory_edges (src_id, dst_id, kind) "
                                                "VALUES ({}, {}, '{}')",
                                                ids[src], ids[dst], kind))
                      .has_value());
    }
    RecallRequest request = query("seed tea", 1);
    request.graph = GraphScope{{}, 2, 100};
    RecallControls controls;
    controls.record_access = false;
    auto hits = recall(*engine, name, std::move(request), controls, nullptr);
    ASSERT_TRUE(hits.has_value()) << hits.error().message();
    std::vector<std::tuple<std::int64_t, std::optional<std::uint64_t>, std::string>> got;
    for (const auto& h : *hits) {
      got.emplace_back(h.content().id, h.content().graph_depth, h.content().text);
    }
    using Hit = std::tuple<std::int64_t, std::optional<std::uint64_t>, std::string>;
    std::vector<Hit> want = {Hit{ids[0], std::nullopt, "seed tea"},
                             Hit{ids[1], 1, "unrelated nine"}, Hit{ids[2], 1, "unrelated five"},
                             Hit{ids[3], 2, "unrelated four"}};
    if (std::string_view(name) == "plain") want.push_back(Hit{ids[5], 2, "unrelated erased"});
    EXPECT_EQ(got, want) << name;
  }
}

// A region's stored sealed segment: written from its cached index, read back, refused
// with a reason when anything it was made from changed.
class SealedSegmentTest : public SealedRecallTest {
 public:
  using EngineTest::db;
  using EngineTest::engine;
  using EngineTest::exec;
  using EngineTest::rows;
  using SealedRecallTest::erase_key;
  using SealedRecallTest::tombstone;
  using SealedRecallTest::write;

  void persist() {
    DatabaseHandle session = engine->lock_session();
    auto conn = connect();
    auto written = persist_sealed_segment(session, *conn, region("sealed"), nullptr);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_TRUE(*written);
  }
  MemoryResult<SealedSegmentLoad> load() {
    const Region r = region("sealed");
    auto conn = connect();
    auto stamp = require_atoms_table(*db, r.atoms_table);
    EXPECT_TRUE(stamp.has_value());
    return load_sealed_segment(*conn, *db, r, engine->locks().write_counter.load(), *stamp,
                               nullptr);
  }
  std::optional<SealedSegmentKey> segment_key() {
    auto conn = connect();
    auto key = read_annseg_key_meta(*conn, region("sealed").region_id);
    EXPECT_TRUE(key.has_value());
    return key.value_or(std::nullopt);
  }
  std::string tree() {
    const Region r = region("sealed");
    return sealed_segment_tree_name(r.region_id, r.atoms_table);
  }
  static std::vector<std::uint8_t> chunk_key(std::uint32_t i) {
    return {static_cast<std::uint8_t>(i >> 24), static_cast<std::uint8_t>(i >> 16),
            static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
  }
  std::vector<std::uint8_t> chunk(std::uint32_t i) {
    txn::ReadTxn snapshot = db->begin_read();
    auto value = snapshot.snapshot_get(tree(), chunk_key(i));
    EXPECT_TRUE(value.has_value() && value->has_value());
    return value && *value ? **value : std::vector<std::uint8_t>{};
  }
  void put_chunk(std::uint32_t i, std::vector<std::uint8_t> value) {
    auto txn = db->begin_write();
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(txn::table_insert(*txn, tree(), chunk_key(i), value, false).has_value());
    ASSERT_TRUE(txn::commit(std::move(*txn)).has_value());
  }
  void set_meta(std::string_view field, std::int64_t value) {
    exec(fmt::format("UPDATE memory_meta SET value = {} WHERE key = '{}'", value,
                     annseg_meta_key(region("sealed").region_id, field)));
  }
  std::string atoms_table() { return region("sealed").atoms_table; }

  std::vector<std::int64_t> ids;
};

struct CraftCase {
  const char* name;
  void (*craft)(SealedSegmentTest&);
  const char* reason;  // the reason's start
};

class CraftedSegmentTest : public SealedSegmentTest,
                           public ::testing::WithParamInterface<CraftCase> {
 protected:
  void SetUp() override {
    SealedSegmentTest::SetUp();
    if (HasFatalFailure()) return;
    ids = write("sealed", numbered_atoms(40));
    ASSERT_EQ(recalled("sealed", query("note on topic 3", 5)).size(), 5u);
    persist();
  }
};

TEST_P(CraftedSegmentTest, GivesItsReasonAndTheRecallRebuilds) {
  auto untouched = load();
  ASSERT_TRUE(untouched.has_value()) << untouched.error().message();
  ASSERT_NE(untouched->entry, nullptr) << untouched->reason;
  GetParam().craft(*this);
  if (HasFatalFailure()) return;
  auto crafted = load();
  ASSERT_TRUE(crafted.has_value()) << crafted.error().message();
  EXPECT_EQ(crafted->entry, nullptr);
  EXPECT_EQ(crafted->reason.substr(0, std::string_view(GetParam().reason).size()),
            GetParam().reason)
      << crafted->reason;
  // The next recall drops the segment and answers from a rebuilt index.
  (void)region("sealed").sealed_cache->take();
  EXPECT_EQ(recalled("sealed", query("note on topic 3", 5)).size(), 5u);
  EXPECT_FALSE(loaded_from_segment("sealed"));
  EXPECT_EQ(segment_key(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, CraftedSegmentTest,
    ::testing::Values(
        CraftCase{"CountZero",
                  [](SealedSegmentTest& t) {
                    t.put_chunk(0, {0, 0, 0, 0});
                  },
                  "chunk count implausible"},
        CraftCase{"Count65537",
                  [](SealedSegmentTest& t) {
                    t.put_chunk(0, {1, 0, 1, 0});
                  },
                  "chunk count implausible"},
        CraftCase{"Count65536IsAcceptedButItsChunksAreMissing",
                  [](SealedSegmentTest& t) {
                    t.put_chunk(0, {0, 0, 1, 0});
                  },
                  "chunk missing"},
        CraftCase{"CountOfThreeBytes",
                  [](SealedSegmentTest& t) {
                    t.put_chunk(0, {1, 0, 0});
                  },
                  "chunk count malformed"},
        CraftCase{"CountOfFiveBytes",
                  [](SealedSegmentTest& t) {
                    t.put_chunk(0, {1, 0, 0, 0, 0});
                  },
                  "chunk count malformed"},
        CraftCase{"ChunkTreeMissing",
                  [](SealedSegmentTest& t) {
                    ASSERT_TRUE(drop_segment_tree(*t.db, t.tree()).has_value());
                  },
                  "chunk count row missing"},
        CraftCase{"SecondChunkMissing",
                  [](SealedSegmentTest& t) {
                    t.put_chunk(0, {2, 0, 0, 0});
                  },
                  "chunk missing"},
        CraftCase{"FlippedBit",
                  [](SealedSegmentTest& t) {
                    auto bytes = t.chunk(1);
                    bytes[bytes.size() / 2] ^= 0x10;
                    t.put_chunk(1, bytes);
                  },
                  "authenticated decryption failed"},
        CraftCase{"TombstonedSlot",
                  [](SealedSegmentTest& t) {
                    auto key = *t.segment_key();
                    t.tombstone(static_cast<std::uint64_t>(key.segment_id), key.slot,
                                static_cast<std::uint64_t>(key.generation));
                  },
                  "slot mismatch: state=Tombstone owner="},
        CraftCase{"AnotherOwner",
                  [](SealedSegmentTest& t) {
                    t.set_meta(kSegmentIdField, t.segment_key()->segment_id + 1000);
                  },
                  "slot mismatch: state=Live owner="},
        CraftCase{"ANewerAtom",
                  [](SealedSegmentTest& t) { t.write("sealed", {atom("a newer note")}); },
                  "stale: unknown=true fp_match=false filled=40/40"},
        CraftCase{"AChangedConfidence",
                  [](SealedSegmentTest& t) {
                    t.exec(fmt::format("UPDATE {} SET confidence = 0.25 WHERE id = {}",
                                       t.atoms_table(), t.ids[7]));
                  },
                  "stale: unknown=false fp_match=false filled=40/40"},
        CraftCase{"AnErasedAtomKey", [](SealedSegmentTest& t) { t.erase_key("sealed", t.ids[3]); },
                  "stale: unknown=false fp_match=false filled=39/40"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EmptyingCase {
  const char* name;
  void (*write)(SealedSegmentTest&);
};

// A write that changes what the cached index holds empties the cache and drops the
// stored segment; a remember (tested above) only advances them.
class CacheEmptyingTest : public SealedSegmentTest,
                          public ::testing::WithParamInterface<EmptyingCase> {
 protected:
  void SetUp() override {
    SealedSegmentTest::SetUp();
    if (HasFatalFailure()) return;
    std::vector<AtomInput> atoms = numbered_atoms(40);
    atoms[5].payload.insert("topic", sql::JsonTree::string("gone"));
    ids = write("sealed", std::move(atoms));
    ASSERT_EQ(recalled("sealed", query("note on topic 3", 5)).size(), 5u);
    persist();
  }
};

TEST_P(CacheEmptyingTest, EmptiesTheCacheAndDropsTheSegment) {
  ASSERT_TRUE(cache_filled("sealed"));
  ASSERT_TRUE(segment_key().has_value());
  GetParam().write(*this);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(cache_filled("sealed"));
  EXPECT_EQ(segment_key(), std::nullopt);
  EXPECT_EQ(recalled("sealed", query("note on topic 3", 5)).size(), 5u);
  EXPECT_TRUE(cache_filled("sealed"));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, CacheEmptyingTest,
    ::testing::Values(EmptyingCase{"PayloadUpdate",
                                   [](SealedSegmentTest& t) {
                                     sql::JsonTree payload = sql::JsonTree::object();
                                     payload.insert("topic", sql::JsonTree::string("changed"));
                                     auto updated =
                                         update_payload(*t.engine, "sealed", t.ids[0], payload);
                                     ASSERT_TRUE(updated.has_value()) << updated.error().message();
                                   }},
                      EmptyingCase{"Evict",
                                   [](SealedSegmentTest& t) {
                                     sql::JsonTree gone = sql::JsonTree::object();
                                     gone.insert("topic", sql::JsonTree::string("gone"));
                                     auto evicted =
                                         evict(*t.engine, "sealed",
                                               PredicateMatchPolicy{std::move(gone)}, nullptr);
                                     ASSERT_TRUE(evicted.has_value()) << evicted.error().message();
                                     EXPECT_EQ(*evicted, 1u);
                                   }},
                      EmptyingCase{"Forget",
                                   [](SealedSegmentTest& t) {
                                     const std::int64_t one[] = {t.ids[1]};
                                     auto forgotten =
                                         forget(*t.engine, "sealed", one, false, nullptr);
                                     ASSERT_TRUE(forgotten.has_value())
                                         << forgotten.error().message();
                                   }},
                      EmptyingCase{"Evolve",
                                   [](SealedSegmentTest& t) {
                                     auto evolved = evolve(*t.engine, "sealed", t.ids[0], 3, 2.0f);
                                     ASSERT_TRUE(evolved.has_value()) << evolved.error().message();
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SealedSegmentTest, WithoutAllThreeKeyRowsThereIsNoSegment) {
  ids = write("sealed", numbered_atoms(40));
  ASSERT_EQ(recalled("sealed", query("note", 3)).size(), 3u);
  persist();
  exec(fmt::format("DELETE FROM memory_meta WHERE key = '{}'",
                   annseg_meta_key(region("sealed").region_id, kSegmentGenerationField)));
  auto loaded = load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->absent());
}

// The rows are scanned while the segment is read: a segment not used gives its reason
// even when the scan of the rows fails, and a usable one gives the scan's error.
TEST_F(SealedSegmentTest, ASegmentNotUsedOutranksTheRowsScanError) {
  ids = write("sealed", numbered_atoms(40));
  ASSERT_EQ(recalled("sealed", query("note", 3)).size(), 3u);
  persist();
  exec(fmt::format("UPDATE {} SET immutable = 2 WHERE id = {}", atoms_table(), ids[5]));
  auto scanned = load();
  ASSERT_FALSE(scanned.has_value());
  EXPECT_NE(scanned.error().message().find("stored boolean must be INTEGER 0 or 1, got"),
            std::string::npos)
      << scanned.error().message();

  auto bytes = chunk(1);
  bytes[bytes.size() / 3] ^= 0x01;
  put_chunk(1, bytes);
  auto refused = load();
  ASSERT_TRUE(refused.has_value()) << refused.error().message();
  EXPECT_EQ(refused->entry, nullptr);
  EXPECT_EQ(refused->reason, "authenticated decryption failed");
}

// The segment half and the rows half share the pool: with one thread they run one after
// the other on the caller, and the load gives what it gives on the whole pool, refusals
// included.
TEST_F(SealedSegmentTest, ALoadOnOneThreadOfThePoolGivesWhatThePoolGives) {
  ids = write("sealed", numbered_atoms(40));
  ASSERT_EQ(recalled("sealed", query("note", 3)).size(), 3u);
  persist();
  const auto on_threads = [&](int threads) {
    tbb::task_arena arena(threads);
    return arena.execute([&] { return load(); });
  };
  auto pooled = on_threads(4);
  auto alone = on_threads(1);
  ASSERT_TRUE(pooled.has_value() && alone.has_value());
  ASSERT_NE(pooled->entry, nullptr) << pooled->reason;
  ASSERT_NE(alone->entry, nullptr) << alone->reason;
  EXPECT_EQ(alone->entry->covered_ids, pooled->entry->covered_ids);
  EXPECT_EQ(alone->entry->index.point_count(), pooled->entry->index.point_count());

  auto bytes = chunk(1);
  bytes[bytes.size() / 3] ^= 0x01;
  put_chunk(1, bytes);
  exec(fmt::format("UPDATE {} SET immutable = 2 WHERE id = {}", atoms_table(), ids[5]));
  auto refused = on_threads(1);
  ASSERT_TRUE(refused.has_value()) << refused.error().message();
  EXPECT_EQ(refused->entry, nullptr);
  EXPECT_EQ(refused->reason, "authenticated decryption failed");
}

// A load opens every decoded row before it knows which the segment lists; what it keeps
// is what opening only the listed rows gives: the rows before the first unlisted one,
// an erased key's row never among them, and the same fingerprint.
TEST_F(SealedSegmentTest, RowsOpenedAheadGiveWhatOpeningTheListedOnesGives) {
  ids = write("sealed", numbered_atoms(40));
  erase_key("sealed", ids[2]);
  const Region r = region("sealed");
  std::unordered_map<std::uint64_t, std::uint32_t> positions;
  for (std::uint32_t i = 0; i < 20; ++i) positions.emplace(ids[i], i);
  auto conn = connect();
  auto listed_scan = scan_sealed_rows(*conn, *db, r, nullptr);
  auto ahead_scan = scan_sealed_rows(*conn, *db, r, nullptr);
  ASSERT_TRUE(listed_scan.has_value() && ahead_scan.has_value());
  OpenedSeals ahead = open_scanned_rows(*ahead_scan, r, nullptr);
  EXPECT_EQ(ahead.rows.size(), 39u);
  auto listed = open_listed_rows(std::move(*listed_scan), r, &positions, nullptr);
  auto early = open_listed_rows(std::move(*ahead_scan), r, &positions, nullptr, std::move(ahead));
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  ASSERT_TRUE(early.has_value()) << early.error().message();
  EXPECT_TRUE(listed->unknown);
  EXPECT_TRUE(early->unknown);
  EXPECT_EQ(listed->content, early->content);
  ASSERT_EQ(listed->opened.size(), 19u);
  ASSERT_EQ(early->opened.size(), 19u);
  for (std::size_t i = 0; i < 19; ++i) {
    EXPECT_EQ(early->opened[i].id, listed->opened[i].id);
    EXPECT_EQ(early->opened[i].text, listed->opened[i].text);
    EXPECT_EQ(early->opened[i].embedding, listed->opened[i].embedding);
  }
}

// A rebuild of 2048 atoms or more is persisted once the recall has answered, by the
// deferred writes; after a restart the region's index is loaded from it instead of
// rebuilt, and answers alike. Below 2048 nothing is written.
TEST_F(SealedSegmentTest, ARestartedEngineLoadsThePersistedSegment) {
  ASSERT_TRUE(open_encrypted_region(*engine, "small", embedder).has_value());
  write("small", numbered_atoms(2047));
  EXPECT_EQ(recalled("small", query("note on topic 3", 5)).size(), 5u);
  EXPECT_EQ(write_deferred_segments(*engine), 0u);
  {
    auto conn = connect();
    auto key = read_annseg_key_meta(*conn, region("small").region_id);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, std::nullopt);
  }

  ids = write("sealed", numbered_atoms(2048));
  std::vector<RecallRequest> requests = {query("note on topic 3", 5),
                                         with_kinds(query("day 4", 10), {"note"})};
  std::vector<std::vector<std::int64_t>> before;
  for (const RecallRequest& r : requests) before.push_back(recalled("sealed", r));
  EXPECT_FALSE(loaded_from_segment("sealed"));
  // The recall itself stored nothing; the writes it left store the segment once.
  EXPECT_FALSE(segment_key().has_value());
  EXPECT_EQ(write_deferred_segments(*engine), 1u);
  EXPECT_EQ(write_deferred_segments(*engine), 0u);
  const auto key = segment_key();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), key->segment_id), ids.end());

  reopen_database(true);
  open_memory_engine();
  ASSERT_TRUE(open_encrypted_region(*engine, "sealed", embedder).has_value());
  EXPECT_EQ(segment_key(), key);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(recalled("sealed", requests[i]), before[i]);
    EXPECT_TRUE(loaded_from_segment("sealed"));
  }
  EXPECT_EQ(segment_key(), key);
}

// Storing the rebuilt index takes no atom id, so the atoms written after it count toward
// the growth limit one each: a quarter of the index (512 of 2048) later the cached entry
// still answers, covering the new atoms by its exact scan, and one more atom past the
// limit has the next recall load or rebuild.
TEST_F(SealedSegmentTest, AStoredSegmentLeavesTheGrowthLimitWhole) {
  ids = write("sealed", numbered_atoms(2048));
  EXPECT_EQ(recalled("sealed", query("note on topic 3", 5)).size(), 5u);
  ASSERT_EQ(write_deferred_segments(*engine), 1u);
  const std::uint64_t built = entry_serial("sealed");
  ASSERT_NE(built, 0u);

  std::vector<AtomInput> zebras;
  for (int i = 0; i < 512; ++i) zebras.push_back(atom(fmt::format("zebra sighting {}", i), "fact"));
  const auto later = write("sealed", std::move(zebras));
  const auto found = recalled("sealed", query("zebra sighting", 5));
  EXPECT_EQ(found.size(), 5u);
  for (const std::int64_t id : found) {
    EXPECT_NE(std::find(later.begin(), later.end(), id), later.end()) << id;
  }
  EXPECT_EQ(entry_serial("sealed"), built);

  write("sealed", numbered_atoms(1));
  EXPECT_FALSE(recalled("sealed", query("note on topic 3", 5)).empty());
  EXPECT_NE(entry_serial("sealed"), built);
  EXPECT_NE(entry_serial("sealed"), 0u);
}

}  // namespace sealed_recall_test
}  // namespace
}  // namespace keldorn::mem::testing
