/*
 * Runs the single, keyed and batch forms of remember against a live engine and compares the ids,
 * errors, table rows and key slots they leave behind. The parameterized suites run once for a
 * plain and once for an encrypted region, and key slot checks branch on encrypted(). Keyed tests
 * share one pattern: bind a key, change the bound atom's state or the request, send again, then
 * expect a replay of the old id, a conflict, or a new atom. The race and pin suites swap in an
 * embedder whose hook runs test code in the middle of a write. Refusal tests take their counts
 * first, since a refused write must leave them as they were.
 */
#include "keldorn-mem/writes/remember.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "keldorn-mem/engine/tests/ops_fixture.h"
#include "keldorn-mem/models/mock_embedder.h"
#include "keldorn-mem/writes/forget.h"
#include "keldorn-mem/writes/idempotency_digest.h"
#include "keldorn-txn/read_scope.h"

namespace keldorn::mem {
namespace {

using testing::test_atom;

// The request digest's input, laid out field by field as its format fixes it: each text
// behind its u64 length, the flags and numbers little-endian.
std::vector<std::uint8_t> request_mac_input(std::string_view key_mac, const AtomInput& atom,
                                            std::string_view payload_json,
                                            std::span<const std::int64_t> sources) {
  std::vector<std::uint8_t> bytes;
  // Appends the value's bytes as they lie in memory, sizeof v of them. The argument's type
  // therefore decides the width, which is why sizes are cast to u64 first, and the result is
  // little-endian because the host is.
  auto put = [&](const auto& v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof v);
  };
  // The length in front keeps neighbouring texts apart: "ab" then "c" gives 2,ab,1,c while "a"
  // then "bc" gives 1,a,2,bc, so the two cannot digest alike. An empty text still adds its eight
  // length bytes.
  auto field = [&](std::string_view text) {
    put(static_cast<std::uint64_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
  };
  field(kIdempotencyRequestLabel);
  field(key_mac);
  field(atom.kind);
  field(atom.text);
  field(payload_json);
  put(atom.importance);
  put(atom.confidence);
  // A presence byte comes first, so an unset time takes one byte and a set one nine. Without it,
  // an atom with only created_at and one with only expires_at could lay out the same bytes.
  for (const std::optional<std::int64_t>& time : {atom.created_at, atom.expires_at}) {
    bytes.push_back(time ? 1 : 0);
    if (time) put(*time);
  }
  bytes.push_back(atom.immutable ? 1 : 0);
  bytes.push_back(atom.embedding ? 1 : 0);
  // The component count is written only behind a presence byte of 1, so no embedding at all (one
  // byte) differs from an empty one (nine bytes).
  if (atom.embedding) {
    put(static_cast<std::uint64_t>(atom.embedding->size()));
    for (float component : *atom.embedding) put(component);
  }
  // Sources go in exactly as given, neither sorted nor deduplicated here, so the caller has to
  // pass them in the order the digest is meant to see.
  put(static_cast<std::uint64_t>(sources.size()));
  for (std::int64_t source : sources) put(source);
  field("");
  return bytes;
}

TEST(RequestMacTest, DigestsEveryFieldOfInputsSmallAndLarge) {
  // Text lengths put the input inside the inline buffer, at its last bytes and on the
  // heap; the sanitizers see any byte written past the input's size.
  for (std::size_t text_size : {0u, 300u, 420u, 4000u}) {
    AtomInput atom;
    atom.kind = "fact";
    atom.text = std::string(text_size, 'x');
    atom.importance = 0.25f;
    atom.created_at = 1'700'000'000'000'000;
    atom.expires_at = 1'800'000'000'000'000;
    atom.embedding = std::vector<float>{0.5f, -1.0f};
    const std::int64_t sources[] = {3, 7, 9};
    const std::string key_mac(64, 'a');
    // Both sides digest without a key (nullopt), so a mismatch points at the byte layout and not
    // at the key. The payload is handed over as its own JSON text, apart from the atom.
    const DigestHex mac =
        idempotency_request_mac(std::nullopt, key_mac, atom, "{}", sources, nullptr);
    // The text size is streamed because the loop runs four sizes through this one line; it tells
    // which of them failed.
    EXPECT_EQ(mac, keyed_digest_hex(std::nullopt, request_mac_input(key_mac, atom, "{}", sources)))
        << text_size;
  }
}

class RememberTest : public testing::BothKindsTest {
 protected:
  // Uses EXPECT and falls back to id 0, since gtest's ASSERT macros cannot be used in a function
  // that returns a value. The error is read only when the expectation fails, as the streamed part
  // is not evaluated otherwise. Atoms are written under "Notes" while other calls use the
  // fixture's name; tests pass these ids as sources to writes under that name, so both must reach
  // the same region.
  std::int64_t remember_one(std::string text, std::vector<std::int64_t> sources = {}) {
    auto id = remember(*engine, "Notes", test_atom(std::move(text)), sources, nullptr);
    EXPECT_TRUE(id.has_value()) << id.error().message();
    return id.value_or(0);
  }
  // Returns 0 for a plain region, so before-and-after comparisons hold there without a branch in
  // the test. For an encrypted region the lock stays in scope until the live list has been
  // counted.
  std::size_t live_slots() {
    if (!encrypted()) return 0;
    auto lock = db->key_slot_stores().lock_atom_store();
    auto store = lock.store(false);
    EXPECT_TRUE(store.has_value());
    return (*store)->list_live()->size();
  }
};

TEST_P(RememberTest, SourcesGetOneDerivedFromEdgeEach) {
  auto a = remember_one("a");
  auto b = remember_one("b");
  // The repeated b must collapse: three sources given, two edges expected. Ordering the query by
  // dst_id puts a's edge first because a was stored first and has the lower id.
  auto c = remember_one("c", {b, a, b});
  EXPECT_GT(c, b);
  EXPECT_EQ(row_texts("SELECT src_id, dst_id, kind, weight FROM memory_edges ORDER BY dst_id"),
            (std::vector<std::string>{
                fmt::format("Integer({}) | Integer({}) | Text('derived_from') | Real(1)", c, a),
                fmt::format("Integer({}) | Integer({}) | Text('derived_from') | Real(1)", c, b)}));
}

TEST_P(RememberTest, ASourceThatIsNotLiveLeavesNothingBehind) {
  auto a = remember_one("a");
  // An expiry equal to the current time already counts as past, so by the time remember runs a is
  // no longer live although its row is still stored.
  set_time(a, "expires_at", now_micros());
  // The id counter and slot count are taken after the setup writes, so a difference later can only
  // come from the refused call. The counter matters on its own: an id handed out and then dropped
  // would leave no row to notice.
  const std::int64_t next = meta_value("next_atom_id");
  const std::size_t slots = live_slots();
  const std::int64_t sources[] = {a};
  auto refused = remember(*engine, name, test_atom("b"), sources, nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), fmt::format("atom {} is not live in region 'notes'", a));
  EXPECT_EQ(meta_value("next_atom_id"), next);
  EXPECT_EQ(stored_ids(), (std::vector<std::int64_t>{a}));
  EXPECT_TRUE(rows("SELECT src_id FROM memory_edges").empty());
  EXPECT_EQ(live_slots(), slots);
}

TEST_P(RememberTest, AWrongLengthEmbeddingFailsFirst) {
  AtomInput atom = test_atom("a");
  // Three components do not match the region's dimension. The caller supplies the vector here, so
  // the mismatch is found without any embedding being made.
  atom.embedding = std::vector<float>(3, 0.5f);
  auto refused = remember(*engine, name, std::move(atom), {}, nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), MemoryErrorKind::DimensionMismatch);
  EXPECT_TRUE(stored_ids().empty());
}

TEST_P(RememberTest, AWriteThatFailsAfterItsKeySlotLeavesTheSlotTombstoned) {
  auto a = remember_one("a");
  // Every edge write now fails, after the new atom's row (and key slot) are written.
  exec("DROP TABLE memory_edges");
  // The new table keeps the columns an edge insert needs, so the statement is still accepted and
  // fails only on its value: derived_from edges carry weight 1, and 1 > 5 is false. The failure
  // thus comes as late in the write as the test needs.
  exec(
      "CREATE TABLE memory_edges (src_id INTEGER NOT NULL, dst_id INTEGER NOT NULL, kind TEXT "
      "NOT NULL, weight REAL CHECK (weight > 5), evidence_ref JSONB, PRIMARY KEY (src_id, "
      "dst_id, kind))");
  const std::size_t slots = live_slots();
  const std::int64_t sources[] = {a};
  auto refused = remember(*engine, name, test_atom("b"), sources, nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(stored_ids(), (std::vector<std::int64_t>{a}));
  // In an encrypted region one slot is live before the call, for a. The slot taken for b must not
  // stay live once the write has failed, so the count is back at one. Counting live slots, not
  // allocated ones, is what lets the used slot remain in the store.
  EXPECT_EQ(live_slots(), slots);
}

TEST_P(RememberTest, KeyedRememberReplaysAndRefusesChangedRequests) {
  const std::span<const std::int64_t> none;
  // The payload is part of the request, so the replay below has to send the same text and the same
  // payload under the same key.
  auto first = remember_idempotent(*engine, name, test_atom("t", R"({"p":1})"), none, nullptr, "k");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_TRUE(first->inserted);
  auto again = remember_idempotent(*engine, name, test_atom("t", R"({"p":1})"), none, nullptr, "k");
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(*again, (KeyedOutcome{first->id, false}));
  const std::string conflict = fmt::format(
      "idempotency key is already bound to atom {} with a different request", first->id);
  // Each of these four differs from the bound request in one respect: text, payload, importance or
  // expiry. A conflict on every one shows that none of those fields is left out of the comparison.
  std::vector<AtomInput> changed{test_atom("other", R"({"p":1})"), test_atom("t", R"({"p":2})")};
  changed.push_back(test_atom("t", R"({"p":1})"));
  changed.back().importance = 0.7f;
  changed.push_back(test_atom("t", R"({"p":1})"));
  // One billion microseconds is 1000 seconds ahead, so the atom is valid and only the difference
  // from the unset expiry can cause the refusal.
  changed.back().expires_at = now_micros() + 1'000'000'000;
  for (auto& atom : changed) {
    auto refused = remember_idempotent(*engine, name, std::move(atom), none, nullptr, "k");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), conflict);
  }
  // The bound atom itself serves as the source: it is live, so the refusal comes from the changed
  // source list and not from a dead source.
  const std::int64_t source[] = {first->id};
  auto with_source =
      remember_idempotent(*engine, name, test_atom("t", R"({"p":1})"), source, nullptr, "k");
  ASSERT_FALSE(with_source.has_value());
  EXPECT_EQ(with_source.error().message(), conflict);
  // Another kind is another binding.
  auto other_kind =
      remember_idempotent(*engine, name, test_atom("t", R"({"p":1})", "note"), none, nullptr, "k");
  ASSERT_TRUE(other_kind.has_value());
  EXPECT_TRUE(other_kind->inserted);
  // One atom for the first write and one for the other kind. The replay and the five conflicts
  // stored nothing.
  EXPECT_EQ(stored_ids().size(), 2u);
}

TEST_P(RememberTest, SourcesInAnyOrderReplayAndAGoneAtomIsStoredAnew) {
  auto a = remember_one("a");
  auto b = remember_one("b");
  const std::int64_t ab[] = {a, b};
  // Sorted and without the repeat, {b, a, b} is {a, b}, the list the key was bound with. The
  // replay must be recognised from that form, not from the order the caller used.
  const std::int64_t bab[] = {b, a, b};
  auto first = remember_idempotent(*engine, name, test_atom("t"), ab, nullptr, "key");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto replay = remember_idempotent(*engine, name, test_atom("t"), bab, nullptr, "key");
  ASSERT_TRUE(replay.has_value()) << replay.error().message();
  EXPECT_EQ(*replay, (KeyedOutcome{first->id, false}));

  // Only the atom's expiry moves here; the binding row still names it. The next call has to see
  // that the bound atom is gone and store a new one instead of returning a dead id.
  set_time(first->id, "expires_at", now_micros());
  auto after_expiry = remember_idempotent(*engine, name, test_atom("t"), ab, nullptr, "key");
  ASSERT_TRUE(after_expiry.has_value()) << after_expiry.error().message();
  EXPECT_TRUE(after_expiry->inserted);
  EXPECT_NE(after_expiry->id, first->id);

  const std::int64_t gone[] = {after_expiry->id};
  ASSERT_TRUE(forget(*engine, name, gone, false, nullptr).has_value());
  auto after_forget = remember_idempotent(*engine, name, test_atom("t"), ab, nullptr, "key");
  ASSERT_TRUE(after_forget.has_value()) << after_forget.error().message();
  EXPECT_TRUE(after_forget->inserted);
  // Three atoms were stored in turn under one key, yet one binding remains: each new binding takes
  // the place of the stale one. The atoms a and b were stored without a key and add no row.
  EXPECT_EQ(rows("SELECT atom_id FROM memory_idempotency").size(), 1u);
}

TEST_P(RememberTest, AKeyedRememberReplaysOnlyWhileTheBoundAtomIsUnexpired) {
  struct Case {
    std::string key;
    // Offset in microseconds added to the current time. An atom replays only while its expiry lies
    // strictly in the future, so 0 falls on the expired side.
    std::int64_t expires_from_now;
    bool replays;
  };
  const std::int64_t hour = 3'600'000'000;
  // The hour is 3,600 seconds in microseconds, far more than the test takes, so the "future" case
  // cannot expire midway. Each case uses its own key, so one case's binding cannot answer for
  // another although the requests are alike.
  const Case cases[] = {{"past", -hour, false}, {"now", 0, false}, {"future", hour, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto first = remember_idempotent(*engine, name, test_atom("t"), {}, nullptr, c.key);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    // A replay first, so the bound atom's row has been read once before its expiry moves.
    auto before = remember_idempotent(*engine, name, test_atom("t"), {}, nullptr, c.key);
    ASSERT_TRUE(before.has_value()) << before.error().message();
    EXPECT_EQ(*before, (KeyedOutcome{first->id, false}));
    set_time(first->id, "expires_at", now_micros() + c.expires_from_now);
    auto again = remember_idempotent(*engine, name, test_atom("t"), {}, nullptr, c.key);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    // Insertion and id are checked as a pair. For "now", replays is false, so a new atom with
    // another id is expected; for "future" it is true, so nothing is inserted and the id stays.
    EXPECT_EQ(again->inserted, !c.replays);
    EXPECT_EQ(again->id == first->id, c.replays);
  }
}

TEST_P(RememberTest, AReplayedAtomThatExpiresWithoutAnyWriteIsStoredAnew) {
  auto first = remember_idempotent(*engine, name, test_atom("t"), {}, nullptr, "k");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // 200,000 microseconds is 0.2 seconds, short enough to wait out. The expiry is set before the
  // replay, because changing it afterwards would be a write between the two calls and the clock
  // would no longer be the only difference.
  const std::int64_t expires_at = now_micros() + 200'000;
  set_time(first->id, "expires_at", expires_at);
  auto before = remember_idempotent(*engine, name, test_atom("t"), {}, nullptr, "k");
  ASSERT_TRUE(before.has_value()) << before.error().message();
  // Only a replay that returned before the expiry has a verdict to check.
  if (now_micros() < expires_at) {
    EXPECT_EQ(*before, (KeyedOutcome{first->id, false}));
  }
  while (now_micros() <= expires_at) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Nothing was written since the replay read the row: the clock alone makes it absent.
  auto after = remember_idempotent(*engine, name, test_atom("t"), {}, nullptr, "k");
  ASSERT_TRUE(after.has_value()) << after.error().message();
  EXPECT_TRUE(after->inserted);
  EXPECT_NE(after->id, first->id);
}

// A repeated replay check may be answered from the result kept since the last commit;
// an atom key erased since then, with nothing committed, still ends the replays.
TEST_P(RememberTest, AReplayedAtomWhoseKeyWentWithoutACommitIsStoredAnew) {
  if (!encrypted()) GTEST_SKIP() << "only an encrypted atom has a key of its own";
  auto first = remember_idempotent(*engine, name, test_atom("t"), {}, nullptr, "k");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto before = remember_idempotent(*engine, name, test_atom("t"), {}, nullptr, "k");
  ASSERT_TRUE(before.has_value()) << before.error().message();
  EXPECT_EQ(*before, (KeyedOutcome{first->id, false}));
  // Slot and generation are read from the atom's own row, since the erase request has to name the
  // exact key this atom was sealed with, along with its id.
  auto key = rows(fmt::format("SELECT key_slot, key_gen FROM {} WHERE id = {}",
                              region().atoms_table, first->id));
  ASSERT_EQ(key.size(), 1u);
  DatabaseHandle session(db);
  const TombstoneRequest erase{.atom_id = static_cast<std::uint64_t>(first->id),
                               .slot = static_cast<std::uint32_t>(key[0][0].as_integer()),
                               .generation = static_cast<std::uint64_t>(key[0][1].as_integer())};
  // Erases the key directly in the key store, leaving the atom's row and its binding in place. The
  // span points at the local request, which must live until the call returns.
  ASSERT_TRUE(db->tombstone_batch(session, {&erase, 1}).has_value());
  auto after = remember_idempotent(*engine, name, test_atom("t"), {}, nullptr, "k");
  ASSERT_TRUE(after.has_value()) << after.error().message();
  EXPECT_TRUE(after->inserted);
  EXPECT_NE(after->id, first->id);
}

// A replay the result cache cannot answer (a write came between) reads the bound atom by
// its key: what it reads stays far below the region's atoms.
TEST_P(RememberTest, AnUncachedReplayReadsTheBoundAtomByItsKey) {
  // Sets the scale for the read limit below: 400 / 8 is 50, so the replay must stay under 50
  // counted reads while the region holds more than 400 atoms.
  constexpr std::size_t kAtoms = 400;
  std::vector<AtomInput> atoms;
  for (std::size_t i = 0; i < kAtoms; ++i) atoms.push_back(test_atom(fmt::format("a{}", i)));
  store(std::move(atoms));
  auto first = remember_idempotent(*engine, name, test_atom("t"), {}, nullptr, "k");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  remember_one("a write since the binding");
  // Opened after the filler atoms and the intervening write, so only the replay's reads are
  // counted. It is closed before the first assertion because a failing ASSERT leaves the test at
  // once and would skip the close. The counter is still read after that.
  txn::ReadScope scope = txn::open_read_scope(db->manager().manager_id);
  auto replay = remember_idempotent(*engine, name, test_atom("t"), {}, nullptr, "k");
  txn::close_read_scope(scope.counter, scope.manager_id);
  ASSERT_TRUE(replay.has_value()) << replay.error().message();
  EXPECT_EQ(*replay, (KeyedOutcome{first->id, false}));
  EXPECT_LT(scope.counter->value(), kAtoms / 8);
}

TEST_P(RememberTest, BatchIsAllOrNothingWithConsecutiveIds) {
  auto batch = [&](std::vector<std::pair<std::string, std::string>> items) {
    std::vector<BatchEntry> entries;
    for (auto& [text, key] : items) entries.push_back({test_atom(text), key});
    return remember_batch(*engine, name, std::move(entries));
  };
  auto single = remember_idempotent(*engine, name, test_atom("s"), {}, nullptr, "ks");
  ASSERT_TRUE(single.has_value());
  // A bound key stands between two new ones. Replays take no id, so x and y must be neighbours: if
  // x gets 2, y gets 3 even though s lies between them in the batch.
  auto first = batch({{"x", "kx"}, {"s", "ks"}, {"y", "ky"}});
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_EQ(first->size(), 3u);
  EXPECT_EQ((*first)[1], (KeyedOutcome{single->id, false}));
  EXPECT_TRUE((*first)[0].inserted && (*first)[2].inserted);
  EXPECT_EQ((*first)[2].id, (*first)[0].id + 1);
  auto retry = batch({{"x", "kx"}, {"s", "ks"}, {"y", "ky"}});
  ASSERT_TRUE(retry.has_value());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*retry)[i], (KeyedOutcome{(*first)[i].id, false}));
  }
  const std::size_t before = stored_ids().size();
  // The new entry z comes before the conflicting one, so a batch that wrote entries as it went
  // would leave z behind. The unchanged count shows that it does not.
  auto conflict = batch({{"z", "kz"}, {"changed", "kx"}});
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error().kind(), MemoryErrorKind::IdempotencyConflict);
  EXPECT_EQ(stored_ids().size(), before);
  // Neither use of k is bound yet, so this refusal comes from comparing the batch's own entries
  // and not from a stored binding.
  auto twice = batch({{"a", "k"}, {"b", "k"}});
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message(), "idempotency key k appears twice in one batch");
  // The first entry, in entry order, that is empty or repeats an earlier key is named.
  struct KeyCase {
    std::vector<std::pair<std::string, std::string>> items;
    std::string message;
  };
  // The last two cases tell entry order from key order. In z,k,z,k,z the third entry repeats z
  // before the fourth repeats k, so z is named; in m,k,a,k,m the fourth entry repeats k before the
  // fifth repeats m, so k is named. A check that sorted the keys and reported the first pair would
  // get the z case wrong.
  for (const KeyCase& c : {KeyCase{{{"a", "k1"}, {"b", "k2"}, {"c", "k1"}, {"d", ""}},
                                   "idempotency key k1 appears twice in one batch"},
                           KeyCase{{{"a", "k1"}, {"b", ""}, {"c", "k1"}}, "empty idempotency key"},
                           KeyCase{{{"a", "z"}, {"b", "k"}, {"c", "z"}, {"d", "k"}, {"e", "z"}},
                                   "idempotency key z appears twice in one batch"},
                           KeyCase{{{"a", "m"}, {"b", "k"}, {"c", "a"}, {"d", "k"}, {"e", "m"}},
                                   "idempotency key k appears twice in one batch"}}) {
    auto refused = batch(c.items);
    ASSERT_FALSE(refused.has_value()) << c.message;
    EXPECT_EQ(refused.error().message(), c.message);
  }
  EXPECT_EQ(stored_ids().size(), before);
}

// Large enough that an encrypted region seals its atoms on the thread pool: every entry
// still meets its own key's binding, and a conflict names the first changed entry.
TEST_P(RememberTest, ALargeBatchReplaysByEntryAndRefusesItsFirstChangedEntry) {
  constexpr std::size_t kEntries = 200;
  auto batch = [&](std::size_t changed_a, std::size_t changed_b) {
    std::vector<BatchEntry> entries;
    for (std::size_t i = 0; i < kEntries; ++i) {
      const bool changed = i == changed_a || i == changed_b;
      entries.push_back({test_atom(fmt::format("{} entry {}", changed ? "changed" : "kept", i)),
                         fmt::format("key {}", i)});
    }
    return remember_batch(*engine, name, std::move(entries));
  };
  // One past the last index, so it matches no entry and means "change nothing". Being larger than
  // every index, it also loses in the std::min below.
  constexpr std::size_t kNone = kEntries;
  auto first = batch(kNone, kNone);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_EQ(first->size(), kEntries);
  for (std::size_t i = 0; i < kEntries; ++i) {
    EXPECT_EQ((*first)[i], (KeyedOutcome{(*first)[0].id + static_cast<std::int64_t>(i), true}));
  }
  auto retry = batch(kNone, kNone);
  ASSERT_TRUE(retry.has_value()) << retry.error().message();
  for (std::size_t i = 0; i < kEntries; ++i) {
    EXPECT_EQ((*retry)[i], (KeyedOutcome{(*first)[i].id, false}));
  }
  const std::size_t stored = stored_ids().size();
  // The pairs are (199, none), (100, 198) and (197, 5), so entries 199, 100 and 5 must be named.
  // The last pair is given backwards to show that position in the batch decides, and 199 shows
  // that the check reaches the final entry.
  for (auto [a, b] : {std::pair<std::size_t, std::size_t>{kEntries - 1, kNone},
                      {kEntries / 2, kEntries - 2},
                      {kEntries - 3, 5}}) {
    auto refused = batch(a, b);
    ASSERT_FALSE(refused.has_value()) << "entries " << a << " and " << b;
    EXPECT_EQ(refused.error().kind(), MemoryErrorKind::IdempotencyConflict);
    EXPECT_EQ(refused.error().atom_id(), (*first)[std::min(a, b)].id);
    EXPECT_EQ(stored_ids().size(), stored);
  }
  // Only the 200 atoms of the first batch hold live keys. Neither the replayed batch nor the three
  // refused ones may leave a live slot behind.
  EXPECT_EQ(live_slots(), encrypted() ? kEntries : 0);
}

// A batch grows the atom key store by the blocks of 256 slots its own keys need, and
// nothing grows it ahead of the next batch: after each batch the store counts just the
// blocks that hold the keys written so far, every one of them settled on disk.
TEST_P(RememberTest, ABatchGrowsTheKeyStoreOnlyByWhatItNeeds) {
  if (!encrypted()) GTEST_SKIP() << "only an encrypted region has atom key slots";
  constexpr std::size_t kEntries = 200;
  for (std::size_t batch = 0; batch < 6; ++batch) {
    std::vector<BatchEntry> entries;
    for (std::size_t i = 0; i < kEntries; ++i) {
      entries.push_back({test_atom(fmt::format("batch {} entry {}", batch, i)),
                         fmt::format("key {} {}", batch, i)});
    }
    auto stored = remember_batch(*engine, "Notes", std::move(entries));
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    const std::size_t keys = (batch + 1) * kEntries;
    // Rounds the key count up to whole blocks of 256. The six batches bring 200, 400, 600, 800,
    // 1000 and 1200 keys, which need 256, 512, 768, 1024, 1024 and 1280 slots, so the fifth batch
    // fits in what is there and must not grow the store.
    const std::uint32_t needed = static_cast<std::uint32_t>((keys + 255) / 256 * 256);
    // Taken after the batch has returned and released at the end of the iteration, so the next
    // batch, and live_slots after the loop, can take the lock themselves.
    auto lock = db->key_slot_stores().lock_atom_store();
    auto store = lock.store(false);
    ASSERT_TRUE(store.has_value()) << store.error().message();
    EXPECT_EQ((*store)->slot_count(), needed) << "after batch " << batch;
    EXPECT_EQ((*store)->settled_slot_count(), needed) << "after batch " << batch;
  }
  EXPECT_EQ(live_slots(), 6 * kEntries);
}

// A resent batch meets each key's own binding wherever its entry stands: reordered,
// mixed with new keys, or with a changed request between replays, which refuses the
// whole batch naming that entry's atom.
TEST_P(RememberTest, ABatchResentInAnotherShapeMeetsEachKeysOwnBinding) {
  struct Entry {
    std::string text;
    std::string key;
  };
  auto batch = [&](const std::vector<Entry>& items) {
    std::vector<BatchEntry> entries;
    for (const Entry& item : items) entries.push_back({test_atom(item.text), item.key});
    return remember_batch(*engine, name, std::move(entries));
  };
  std::vector<Entry> stored;
  for (int i = 0; i < 8; ++i) stored.push_back({fmt::format("text {}", i), fmt::format("k{}", i)});
  auto first = batch(stored);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto id_of = [&](int i) { return (*first)[static_cast<std::size_t>(i)].id; };
  // Each outcome: the stored entry it replays, or -1 for a new atom.
  struct Case {
    std::string label;
    std::vector<Entry> items;
    std::vector<int> replays;
  };
  const std::vector<Case> cases = {
      {"reversed", {stored[7], stored[5], stored[3], stored[1], stored[0]}, {7, 5, 3, 1, 0}},
      {"new keys among replays",
       {{"fresh a", "n1"}, stored[6], {"fresh b", "n2"}, stored[2], {"fresh c", "n3"}},
       {-1, 6, -1, 2, -1}},
  };
  for (const Case& c : cases) {
    auto outcomes = batch(c.items);
    ASSERT_TRUE(outcomes.has_value()) << c.label << ": " << outcomes.error().message();
    ASSERT_EQ(outcomes->size(), c.items.size()) << c.label;
    // Holds the id the next new atom must get and is empty until the first one is seen, as that id
    // is not known ahead. In the mixed case the new keys get N, N+1 and N+2, because the replays
    // between them take no id.
    std::optional<std::int64_t> next_new;
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      const KeyedOutcome& outcome = (*outcomes)[i];
      if (c.replays[i] >= 0) {
        EXPECT_EQ(outcome, (KeyedOutcome{id_of(c.replays[i]), false})) << c.label << " " << i;
        continue;
      }
      EXPECT_TRUE(outcome.inserted) << c.label << " " << i;
      // The new atoms take consecutive ids in entry order.
      if (next_new) {
        EXPECT_EQ(outcome.id, *next_new) << c.label << " " << i;
      }
      next_new = outcome.id + 1;
    }
  }
  const std::size_t before = stored_ids().size();
  // Replays, a new key and two changed requests in one batch. The entry for k1 stands before the
  // one for k6, so atom 1 is named, and the new key n4 must not be stored although it precedes the
  // conflict.
  auto refused =
      batch({stored[4], {"fresh d", "n4"}, {"changed", "k1"}, stored[0], {"changed too", "k6"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), MemoryErrorKind::IdempotencyConflict);
  EXPECT_EQ(refused.error().atom_id(), id_of(1));
  EXPECT_EQ(refused.error().message(),
            fmt::format("idempotency key is already bound to atom {} with a different request",
                        id_of(1)));
  EXPECT_EQ(stored_ids().size(), before);
}

// A key whose bound atom expired or was forgotten is free again: the batch's write drops
// the stale binding and binds the key to the new atom, which the next resend replays.
TEST_P(RememberTest, ABatchRebindsAKeyWhoseAtomIsGone) {
  // Builds the same three requests on each call, so a changed outcome can only come from the state
  // of the bound atoms.
  auto batch = [&] {
    std::vector<BatchEntry> entries;
    for (const char* key : {"kept", "expired", "forgotten"}) {
      entries.push_back({test_atom(fmt::format("text of {}", key)), key});
    }
    return remember_batch(*engine, name, std::move(entries));
  };
  auto first = batch();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  set_time((*first)[1].id, "expires_at", now_micros());
  const std::int64_t forgotten[] = {(*first)[2].id};
  ASSERT_TRUE(forget(*engine, name, forgotten, false, nullptr).has_value());
  auto rebound = batch();
  ASSERT_TRUE(rebound.has_value()) << rebound.error().message();
  EXPECT_EQ((*rebound)[0], (KeyedOutcome{(*first)[0].id, false}));
  // If the first batch got N, N+1 and N+2, the two new atoms are neighbours above N+2: neither the
  // expired nor the forgotten atom's id is handed out again.
  EXPECT_TRUE((*rebound)[1].inserted && (*rebound)[2].inserted);
  EXPECT_EQ((*rebound)[2].id, (*rebound)[1].id + 1);
  EXPECT_GT((*rebound)[1].id, (*first)[2].id);
  auto resent = batch();
  ASSERT_TRUE(resent.has_value()) << resent.error().message();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*resent)[i], (KeyedOutcome{(*rebound)[i].id, false})) << i;
  }
}

// Bool() runs the suite for false and for true, and region_kind_name turns the value into the
// test's name suffix.
INSTANTIATE_TEST_SUITE_P(Regions, RememberTest, ::testing::Bool(), testing::region_kind_name);

// The mock embedder that runs a hook once, on its first passage call: in a batch that is
// between the read-only replay check and the write transaction.
class HookEmbedder final : public Embedder {
 public:
  explicit HookEmbedder(std::uint64_t dim) : inner_(dim, DistanceMetric::Cosine) {}
  std::uint64_t dim() const override { return inner_.dim(); }
  DistanceMetric metric() const override { return inner_.metric(); }
  std::string_view model_id() const override { return inner_.model_id(); }
  EmbeddingResult embed_passages_interruptible(std::span<const std::string_view> texts,
                                               CancelFlag flag) const override {
    // The hook is cleared before it runs. The hooks that store an atom embed through this same
    // object, and would otherwise call themselves without end. It also means a hook has to be set
    // again for each write it should run in.
    if (auto run = std::exchange(hook, nullptr)) run();
    return inner_.embed_passages_interruptible(texts, flag);
  }
  // Queries pass straight through and leave the hook armed, so only embedding for a write can set
  // it off.
  EmbeddingResult embed_queries_interruptible(std::span<const std::string_view> texts,
                                              CancelFlag flag) const override {
    return inner_.embed_queries_interruptible(texts, flag);
  }
  // Mutable because the embed methods are const yet have to clear it. Nothing guards it, so tests
  // set it between engine calls.
  mutable std::function<void()> hook;

 private:
  MockEmbedder inner_;
};

class BatchRaceTest : public testing::BothKindsTest {
 protected:
  // Members are initialised before the constructor body, so hooked already points at the embedder
  // here. gtest calls SetUp after construction, so the swap is in place before any setup done
  // there. The typed pointer is kept because the hook is not part of the Embedder interface.
  BatchRaceTest() { embedder = hooked; }
  std::shared_ptr<HookEmbedder> hooked = std::make_shared<HookEmbedder>(kDim);
};

// Keys the replay check found unbound are looked up again when another write committed
// in between: one bound to the same request replays, one bound to another is refused.
TEST_P(BatchRaceTest, KeysBoundAfterTheReplayCheckAreLookedUpAgain) {
  auto batch = [&] {
    std::vector<BatchEntry> entries;
    entries.push_back({test_atom("x"), "kx"});
    entries.push_back({test_atom("y"), "ky"});
    return remember_batch(*engine, name, std::move(entries));
  };
  std::optional<KeyedOutcome> raced;
  // Binds ky with the very request the batch carries, after the batch has found the key unbound. A
  // failing ASSERT in the hook only leaves the hook, hence the separate check of raced further
  // down.
  hooked->hook = [&] {
    auto bound = remember_idempotent(*engine, name, test_atom("y"), {}, nullptr, "ky");
    ASSERT_TRUE(bound.has_value()) << bound.error().message();
    raced = *bound;
  };
  auto outcomes = batch();
  ASSERT_TRUE(outcomes.has_value()) << outcomes.error().message();
  ASSERT_TRUE(raced.has_value());
  ASSERT_EQ(outcomes->size(), 2u);
  EXPECT_TRUE((*outcomes)[0].inserted);
  EXPECT_EQ((*outcomes)[1], (KeyedOutcome{raced->id, false}));

  const std::size_t before = stored_ids().size();
  // This time the hook binds kz to the text "other" while the batch asks for "z", so the second
  // lookup meets a different request and must refuse.
  hooked->hook = [&] {
    auto bound = remember_idempotent(*engine, name, test_atom("other"), {}, nullptr, "kz");
    ASSERT_TRUE(bound.has_value()) << bound.error().message();
    raced = *bound;
  };
  std::vector<BatchEntry> entries;
  entries.push_back({test_atom("w"), "kw"});
  entries.push_back({test_atom("z"), "kz"});
  auto conflict = remember_batch(*engine, name, std::move(entries));
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error().message(),
            fmt::format("idempotency key is already bound to atom {} with a different request",
                        raced->id));
  // The extra atom is the hook's own, committed by a separate write. Neither w nor z of the
  // refused batch is stored.
  EXPECT_EQ(stored_ids().size(), before + 1);
}

// The replay check reads every entry: a key bound to another request refuses the batch
// before anything is embedded, also behind new keys, and the first such entry is named.
TEST_P(BatchRaceTest, AChangedRequestBehindNewKeysIsRefusedBeforeAnyEmbedding) {
  std::vector<KeyedOutcome> bound;
  for (const char* key : {"k2", "k7"}) {
    auto outcome = remember_idempotent(*engine, name, test_atom(key), {}, nullptr, key);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    bound.push_back(*outcome);
  }
  bool embedded = false;
  // Stays false unless the batch reaches the embedder. It is armed only after the two keys are
  // bound, since those writes embed too.
  hooked->hook = [&] { embedded = true; };
  const std::size_t before = stored_ids().size();
  std::vector<BatchEntry> entries;
  for (int i = 0; i < 9; ++i) {
    const std::string key = fmt::format("k{}", i);
    // Entries 2 and 7 use the bound keys with other text; the remaining seven keys are new. The
    // conflict must name k2's atom, bound[0], with the new keys k0 and k1 ahead of it.
    const bool changed = i == 2 || i == 7;
    entries.push_back({test_atom(changed ? "changed " + key : key), key});
  }
  auto refused = remember_batch(*engine, name, std::move(entries));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), MemoryErrorKind::IdempotencyConflict);
  EXPECT_EQ(refused.error().atom_id(), bound[0].id);
  EXPECT_FALSE(embedded);
  EXPECT_EQ(stored_ids().size(), before);
}

INSTANTIATE_TEST_SUITE_P(Regions, BatchRaceTest, ::testing::Bool(), testing::region_kind_name);

using KeyedPinTest = BatchRaceTest;

// A keyed write keeps its region pinned from its replay check on, so while it embeds; a
// replay, answered whole under the session lock, pins nothing and leaves nothing pinned.
TEST_P(KeyedPinTest, AKeyedWriteIsPinnedWhileItEmbedsAndAReplayPinsNothing) {
  auto region = lookup_region(*engine, name);
  ASSERT_TRUE(region.has_value()) << region.error().message();
  const auto region_id = static_cast<std::uint64_t>(region->region_id);
  std::optional<std::uint64_t> pins_while_embedding;
  hooked->hook = [&] { pins_while_embedding = db->pins().regions.count(region_id); };
  auto first = remember_idempotent(*engine, name, test_atom("t"), {}, nullptr, "k");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_TRUE(first->inserted);
  // An unset optional is not equal to 1, so this also fails if the hook never ran. The emptiness
  // check after it shows that the pin was dropped by the time the call returned.
  EXPECT_EQ(pins_while_embedding, 1u);
  EXPECT_TRUE(db->pins().regions.empty());

  // The first write used up the hook, so it is armed again, and the recorded value is cleared;
  // from here a value can only mean that the replay called the embedder.
  hooked->hook = [&] { pins_while_embedding = db->pins().regions.count(region_id); };
  pins_while_embedding.reset();
  auto replay = remember_idempotent(*engine, name, test_atom("t"), {}, nullptr, "k");
  ASSERT_TRUE(replay.has_value()) << replay.error().message();
  EXPECT_EQ(*replay, (KeyedOutcome{first->id, false}));
  EXPECT_FALSE(pins_while_embedding.has_value()) << "a replay embeds nothing";
  EXPECT_TRUE(db->pins().regions.empty());

  // A conflict is refused before any pin as well.
  auto refused = remember_idempotent(*engine, name, test_atom("changed"), {}, nullptr, "k");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), MemoryErrorKind::IdempotencyConflict);
  EXPECT_TRUE(db->pins().regions.empty());
}

// KeyedPinTest is an alias of BatchRaceTest, but gtest registers parameterized tests by suite
// name, so it needs an instantiation of its own.
INSTANTIATE_TEST_SUITE_P(Regions, KeyedPinTest, ::testing::Bool(), testing::region_kind_name);

class KeyCheckTest : public testing::EngineTest {};

TEST_F(KeyCheckTest, AnEmptyIdempotencyKeyIsRefusedBeforeTheRegionIsLookedUp) {
  start(false);
  // The test creates no region called "nowhere", so a lookup made first would have had its own
  // failure to report. Getting the key's message instead shows which check comes first.
  auto refused = remember_idempotent(*engine, "nowhere", testing::test_atom("t"), {}, nullptr, "");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "empty idempotency key");
}

}  // namespace
}  // namespace keldorn::mem
