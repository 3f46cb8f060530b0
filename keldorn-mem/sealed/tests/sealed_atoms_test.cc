/*
 * Checks sealed atoms from the plain blob up: encoding and strict parsing first, then sealing
 * under a freshly drawn key that is itself wrapped, then opening. Most tests seal known content,
 * open it again under the same wrap key, wrapped key and atom id, and compare, while changing one
 * of these inputs must give an error. Atoms go through one at a time, as a run with separate
 * results, or as a run packed into one caller-sized block, and the outcomes must agree. The last
 * test is independent of sealing and pins the JSON containment rules with a table.
 */
#include "keldorn-mem/sealed/sealed_atoms.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "keldorn-crypto/key_hierarchy.h"
#include "keldorn-mem/records/json_containment.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/tests/engine_json.h"

namespace keldorn::mem {
namespace {

using testing::engine_json;

// Fills 32 bytes counting up from the seed, wrapping at 256. Seeds 1 and 2 give 1..32 and 2..33,
// so two such keys differ at each position and the tests stay repeatable.
std::vector<std::uint8_t> wrap_key_bytes(std::uint8_t seed) {
  std::vector<std::uint8_t> key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i);
  return key;
}

// Sizes are checked against a ten-byte header plus four bytes per float plus the raw text and
// payload. Parsing must account for the whole input: a byte too few and a byte too many are
// separate errors.
TEST(AtomBlobTest, EncodingAndStrictParsing) {
  auto empty = encode_atom_blob({}, "", "");
  EXPECT_EQ(empty.size(), 10u);
  auto parts = parse_sealed_atom_blob(empty);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->dim, 0);
  EXPECT_TRUE(parts->text.empty() && parts->payload.empty() && parts->embedding.empty());

  const float embedding[] = {1.0f, -2.5f};
  auto blob = encode_atom_blob(embedding, "hi", "{}");
  // Two floats take 8 bytes and each two-character string takes 2, so the blob is 10 + 8 + 2 + 2 =
  // 22 bytes.
  EXPECT_EQ(blob.size(), 10u + 8 + 2 + 2);
  auto full = parse_sealed_atom_blob(blob);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->dim, 2);
  EXPECT_EQ(std::string(full->text.begin(), full->text.end()), "hi");

  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  auto trailing = blob;
  trailing.push_back(0);
  // A bare header whose last four bytes claim 4294967295 payload bytes, with none following. The
  // length check must not wrap: in 32 bits, 10 + 4294967295 comes to 9, which would make this
  // input look too long instead of truncated.
  std::vector<std::uint8_t> huge_payload = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  // Drops the last byte, leaving 21 of the 22 that the header's lengths call for.
  std::vector<std::uint8_t> cut(blob.begin(), blob.end() - 1);
  const Case cases[] = {
      {"one byte", {1}, "sealed atom blob is truncated"},
      {"cut payload", cut, "sealed atom blob is truncated"},
      {"payload length 2^32-1", huge_payload, "sealed atom blob is truncated"},
      {"trailing byte", trailing, "sealed atom blob has trailing bytes"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_sealed_atom_blob(c.bytes);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error().message(), c.error) << c.name;
  }
}

// Pins what a sealed value is bound to: its own key, its atom id and its exact bytes. The same
// sealed value is opened once correctly, then with one thing changed at a time.
TEST(SealedAtomTest, OpensOnlyUnderItsOwnIdAndKey) {
  auto wrap = wrap_key_bytes(1);
  const float embedding[] = {0.5f, 0.25f, 4.0f};
  std::string payload = R"({"tags":["a","b"],"p":0.10})";
  auto sealed = seal_new_atom(wrap, 7, embedding, "the kettle is blue", payload);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
  EXPECT_EQ(sealed->sealed.size(),
            encode_atom_blob(embedding, "the kettle is blue", payload).size() + kSealOverhead);
  // Identical input must still seal to different bytes. This second atom also supplies a key that
  // unwraps under the same wrap key yet belongs to another value, which the table below needs.
  auto again = seal_new_atom(wrap, 7, embedding, "the kettle is blue", payload);
  EXPECT_NE(again->sealed, sealed->sealed);

  auto opened = open_sealed_atom(wrap, sealed->wrapped_key, 7, sealed->sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(opened->text, "the kettle is blue");
  EXPECT_EQ(opened->payload, engine_json(payload));
  // The embedding has an opening call of its own, and its floats must come back exactly equal,
  // since they are stored and not recomputed.
  auto vector = open_sealed_embedding(wrap, sealed->wrapped_key, 7, sealed->sealed);
  ASSERT_TRUE(vector.has_value());
  EXPECT_EQ(*vector, std::vector<float>(std::begin(embedding), std::end(embedding)));

  auto flipped = sealed->sealed;
  // One changed bit in the 21st byte is enough to make authentication fail.
  flipped[20] ^= 1;
  auto other_key = wrap_key_bytes(2);
  struct Case {
    std::string name;
    MemoryResult<OpenedAtom> result;
    StorageErrorKind kind;
  };
  // The expected kind shows which step refused. The wrapped key is opened before the content, so a
  // wrong wrap key stops at KeyUnwrapFailed. Another atom's key unwraps correctly and is refused
  // only when the content is authenticated, as are a wrong id, a changed byte and a value cut to
  // 47 bytes.
  Case cases[] = {
      {"another atom id", open_sealed_atom(wrap, sealed->wrapped_key, 8, sealed->sealed),
       StorageErrorKind::RegionSealTampered},
      {"flipped byte", open_sealed_atom(wrap, sealed->wrapped_key, 7, flipped),
       StorageErrorKind::RegionSealTampered},
      {"another atom's key", open_sealed_atom(wrap, again->wrapped_key, 7, sealed->sealed),
       StorageErrorKind::RegionSealTampered},
      {"another wrap key", open_sealed_atom(other_key, sealed->wrapped_key, 7, sealed->sealed),
       StorageErrorKind::KeyUnwrapFailed},
      {"short value",
       open_sealed_atom(wrap, sealed->wrapped_key, 7,
                        std::span<const std::uint8_t>(sealed->sealed).first(47)),
       StorageErrorKind::RegionSealTampered},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error().kind(), MemoryErrorKind::Database);
    // The storage error stays reachable beneath the Database error, so a caller can tell a failed
    // unwrap from a failed seal.
    EXPECT_EQ(c.result.error().storage_error()->kind(), c.kind);
  }
  EXPECT_EQ(cases[0].result.error().message(),
            "region content failed authentication (wrong key or erased region)");
}

// Atoms sealed as one run each open under their own id to their own content, under a
// key of their own (no two wrapped keys alike), with the size one atom sealed alone has;
// an empty run gives nothing.
TEST(SealedAtomTest, ARunSealsEachAtomUnderAKeyOfItsOwn) {
  auto wrap = wrap_key_bytes(1);
  // One wrapper is prepared from the wrap key and then serves the whole run, where seal_new_atom
  // takes the wrap key itself.
  auto wrapper = atom_key_wrapper(wrap);
  ASSERT_TRUE(wrapper.has_value());
  EXPECT_TRUE(seal_new_atoms(*wrapper, {}).empty());
  constexpr std::size_t kCount = 40;
  std::vector<std::vector<float>> embeddings;
  std::vector<std::string> texts;
  std::vector<std::string> payloads;
  // Dimensions cycle through 0 to 4 and text grows by three characters, so atom 0 has neither
  // embedding values nor text. Atom 7 has two floats of 1.75, 21 times the letter h and the
  // payload {"n":7}. A result put in the wrong place would therefore show up as wrong content.
  for (std::size_t i = 0; i < kCount; ++i) {
    embeddings.push_back(std::vector<float>(i % 5, static_cast<float>(i) / 4));
    texts.push_back(std::string(i * 3, static_cast<char>('a' + i % 26)));
    payloads.push_back(fmt::format(R"({{"n":{}}})", i));
  }
  std::vector<AtomToSeal> run;
  // The run is built in a second loop, once the three vectors have stopped growing, so nothing an
  // entry may refer to is moved by a reallocation.
  for (std::size_t i = 0; i < kCount; ++i) {
    run.push_back({500 + i, embeddings[i], texts[i], payloads[i]});
  }
  auto sealed = seal_new_atoms(*wrapper, run);
  ASSERT_EQ(sealed.size(), kCount);
  std::set<std::vector<std::uint8_t>> wrapped_keys;
  for (std::size_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(sealed[i].has_value()) << sealed[i].error().message();
    const SealedAtom& atom = *sealed[i];
    EXPECT_EQ(atom.sealed.size(),
              encode_atom_blob(embeddings[i], texts[i], payloads[i]).size() + kSealOverhead);
    // The set drops duplicates, so a final size of 40 proves that no two atoms share a wrapped
    // key.
    wrapped_keys.insert({atom.wrapped_key.begin(), atom.wrapped_key.end()});
    auto opened = open_sealed_atom_row(wrap, atom.wrapped_key, 500 + i, atom.sealed);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_EQ(opened->content.text, texts[i]);
    EXPECT_EQ(opened->content.payload, engine_json(payloads[i]));
    EXPECT_EQ(std::vector<float>(opened->embedding.begin(), opened->embedding.end()),
              embeddings[i]);
    // 501 + i is the next atom's id, or 540 for the last one, which no atom here has. The right
    // key with a wrong id must still fail.
    EXPECT_FALSE(open_sealed_atom(wrap, atom.wrapped_key, 501 + i, atom.sealed).has_value());
  }
  EXPECT_EQ(wrapped_keys.size(), kCount);
}

// Follows the block path in the order it needs: add up the sealed sizes, draw one key per atom,
// allocate exactly that many bytes, then seal. The values lie back to back in run order with no
// directory, so a reader finds each one from the sizes before it.
TEST(SealedAtomTest, ARunSealedIntoOneBlockOpensAtomByAtom) {
  auto wrap = wrap_key_bytes(7);
  auto wrapper = atom_key_wrapper(wrap);
  ASSERT_TRUE(wrapper.has_value());
  struct Shape {
    std::size_t dim;
    std::size_t text_size;
    std::string payload;
  };
  // Covers empty parts as well as a large embedding. Before the seal overhead, the first blob is
  // 10 + 2 = 12 bytes and the fourth is 10 + 4 * 384 + 120 + 2 = 1668.
  const std::vector<Shape> shapes{
      {0, 0, "{}"}, {1, 1, "{}"}, {3, 17, R"({"k":[1,2.5,"x"]})"}, {384, 120, "{}"}, {5, 0, "[]"}};
  std::vector<std::vector<float>> embeddings;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    embeddings.push_back(std::vector<float>(shapes[i].dim, 0.5f + static_cast<float>(i)));
    texts.push_back(std::string(shapes[i].text_size, static_cast<char>('p' + i)));
  }
  std::vector<AtomToSeal> run;
  std::size_t total = 0;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    run.push_back({900 + i, embeddings[i], texts[i], shapes[i].payload});
    // The size must be known before anything is sealed, because the block is allocated from it. An
    // estimate that was off by one would shift the atoms after it.
    EXPECT_EQ(sealed_atom_size(run.back()),
              encode_atom_blob(embeddings[i], texts[i], shapes[i].payload).size() + kSealOverhead);
    total += sealed_atom_size(run.back());
  }
  // Gives two parallel sequences in run order: plain keys of 32 bytes for sealing and wrapped keys
  // of 40 bytes for storing. Atom 2 has its plain key at byte 64 and its wrapped key at byte 80.
  auto drawn = draw_atom_keys(*wrapper, run.size());
  ASSERT_TRUE(drawn.has_value());

  std::vector<std::uint8_t> block(total);
  auto sealed = seal_atoms_into(run, drawn->keys.span(), block);
  ASSERT_EQ(sealed.size(), run.size());
  // Running offset of the current value; it grows by each atom's computed size, so it equals the
  // sum of the sizes already passed.
  std::size_t at = 0;
  for (std::size_t i = 0; i < run.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(sealed[i].has_value()) << sealed[i].error().message();
    const std::span<const std::uint8_t> value(block.data() + at, sealed_atom_size(run[i]));
    at += value.size();
    const std::span<const std::uint8_t, 40> wrapped(drawn->wrapped.data() + 40 * i, 40);
    auto opened = open_sealed_atom_row(wrap, wrapped, run[i].atom_id, value);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_EQ(opened->content.text, texts[i]);
    EXPECT_EQ(opened->content.payload, engine_json(shapes[i].payload));
    EXPECT_EQ(std::vector<float>(opened->embedding.begin(), opened->embedding.end()),
              embeddings[i]);
    // Under its neighbour's key or id the value does not open.
    const std::size_t other = (i + 1) % run.size();
    const std::span<const std::uint8_t, 40> other_wrapped(drawn->wrapped.data() + 40 * other, 40);
    // The two checks separate the two bindings: first the neighbour's key with the right id, then
    // the right key with the neighbour's id. The index wraps round, so the last atom is tried
    // against the first.
    EXPECT_FALSE(open_sealed_atom(wrap, other_wrapped, run[i].atom_id, value).has_value());
    EXPECT_FALSE(open_sealed_atom(wrap, wrapped, run[other].atom_id, value).has_value());
  }

  // A block of another size or a key short fails every atom and writes nothing.
  struct Misfit {
    const char* name;
    std::size_t block_size;
    // Length of the plain key span handed over. The five atoms need 32 * 5 = 160 bytes, and the
    // short case passes 128.
    std::size_t key_bytes;
  };
  for (const Misfit& misfit : {Misfit{"block one byte short", total - 1, 32 * run.size()},
                               Misfit{"block one byte long", total + 1, 32 * run.size()},
                               Misfit{"one key short", total, 32 * (run.size() - 1)}}) {
    SCOPED_TRACE(misfit.name);
    // Prefilled with a marker byte, so that a write made before the sizes were checked would lower
    // the count of markers below.
    std::vector<std::uint8_t> wrong(misfit.block_size, 0xAB);
    auto refused = seal_atoms_into(run, drawn->keys.span().first(misfit.key_bytes), wrong);
    // A refusal of the whole call still gives one result per atom, so callers can index the
    // results by atom without a special case.
    ASSERT_EQ(refused.size(), run.size());
    for (const auto& r : refused) EXPECT_FALSE(r.has_value());
    EXPECT_EQ(std::count(wrong.begin(), wrong.end(), 0xAB),
              static_cast<std::ptrdiff_t>(wrong.size()));
  }
}

// Sealing accepts text and payload bytes as they are, and their validity is judged on opening,
// after authentication has succeeded. The first case has bad bytes in both parts and expects the
// text error, which fixes the order: text, payload encoding, payload JSON.
TEST(SealedAtomTest, OpenedContentIsCheckedInOrder) {
  auto wrap = wrap_key_bytes(1);
  struct Case {
    std::string name;
    std::string text;
    std::string payload;
    std::string error;
  };
  const Case cases[] = {
      {"text not UTF-8", "\xff", "\xfe", "sealed text is not valid UTF-8"},
      {"payload not UTF-8", "ok", "\xfe", "sealed payload is not valid UTF-8"},
      {"payload not JSON", "ok", "{", "sealed payload is invalid JSON: "},
  };
  for (const auto& c : cases) {
    auto sealed = seal_new_atom(wrap, 3, {}, c.text, c.payload);
    ASSERT_TRUE(sealed.has_value());
    auto opened = open_sealed_atom(wrap, sealed->wrapped_key, 3, sealed->sealed);
    ASSERT_FALSE(opened.has_value()) << c.name;
    // Only the start of the message is compared, because the JSON error may go on with the
    // parser's own detail after the colon.
    EXPECT_TRUE(opened.error().message().starts_with(c.error)) << opened.error().message();
  }
}

// A run of rows opened together gives, at each row's place, what opening that row alone
// gives: the content of a sound row, the error of a damaged one. Runs below and above
// the size that goes to the thread pool; a set flag leaves every row Interrupted.
TEST(SealedAtomTest, RowsOpenedTogetherMatchEachOpenedAlone) {
  auto wrap = wrap_key_bytes(1);
  auto other_wrap = wrap_key_bytes(2);
  for (std::size_t count : {std::size_t{5}, std::size_t{300}}) {
    SCOPED_TRACE(count);
    std::vector<SealedAtom> atoms;
    std::vector<std::uint64_t> ids;
    // The index modulo 4 decides each row's fate: 0 is sound, 1 is opened under a wrong id, 2
    // holds text that is not UTF-8, and 3 was sealed under another wrap key. Sound rows and three
    // kinds of failure thus alternate throughout the run.
    for (std::size_t i = 0; i < count; ++i) {
      const float embedding[] = {static_cast<float>(i), 1.0f};
      const std::string text = i % 4 == 2 ? std::string("\xff") : fmt::format("atom {}", i);
      const bool other = i % 4 == 3;
      auto sealed = seal_new_atom(other ? other_wrap : wrap, 100 + i, embedding, text,
                                  fmt::format(R"({{"n":{}}})", i));
      ASSERT_TRUE(sealed.has_value());
      atoms.push_back(std::move(*sealed));
      // Every fourth row is opened under another id, so its seal fails.
      ids.push_back(i % 4 == 1 ? 100 + i + 1 : 100 + i);
    }
    // Each opening is given a raw pointer to a wrapped key inside atoms, so that vector must be
    // complete before this loop and must stay unchanged until the rows have been opened.
    std::vector<SealedOpening> openings;
    for (std::size_t i = 0; i < count; ++i) {
      openings.push_back({atoms[i].wrapped_key.data(), ids[i], atoms[i].sealed});
    }
    auto together = open_sealed_atom_rows(wrap, openings, nullptr);
    ASSERT_EQ(together.size(), count);
    std::size_t opened = 0;
    for (std::size_t i = 0; i < count; ++i) {
      auto alone = open_sealed_atom_row(wrap, atoms[i].wrapped_key, ids[i], atoms[i].sealed);
      // Success has to agree before either side's content or error is read. Comparing the messages
      // afterwards shows that a damaged row keeps its own error and does not take a neighbour's.
      ASSERT_EQ(together[i].has_value(), alone.has_value()) << i;
      if (!alone) {
        EXPECT_EQ(together[i].error().message(), alone.error().message()) << i;
        continue;
      }
      ++opened;
      EXPECT_EQ(together[i]->content.text, fmt::format("atom {}", i));
      EXPECT_EQ(together[i]->content.payload, alone->content.payload) << i;
      EXPECT_EQ(std::vector<float>(together[i]->embedding.begin(), together[i]->embedding.end()),
                (std::vector<float>{static_cast<float>(i), 1.0f}));
    }
    // Counts the indices divisible by 4, rounded up: 2 of 5 rows (0 and 4) and 75 of 300. Without
    // it, a run in which everything failed alike would pass.
    EXPECT_EQ(opened, (count + 3) / 4);

    const buffer::CancelFlag set{1};
    // The flag is set before the call, so damaged rows must report the interruption too, in place
    // of their own errors.
    auto cancelled = open_sealed_atom_rows(wrap, openings, &set);
    ASSERT_EQ(cancelled.size(), count);
    for (const auto& row : cancelled) {
      ASSERT_FALSE(row.has_value());
      EXPECT_EQ(row.error().message(), interrupted_error().message());
    }
  }
}

// The filter may leave out object keys and array elements at any depth, and array order does not
// matter: [1,[2,3]] contains [[3]].
TEST(JsonContainsTest, ContainmentTable) {
  struct Case {
    std::string_view stored;
    std::string_view filter;
    bool contains;
  };
  // A bare scalar matches an element of an array only at the top level: [1,2] contains 2, but
  // {"b":[1,2]} does not contain {"b":2}. Numbers match across spellings such as 1e2 and 100.0,
  // while an integer spelling does not match a decimal one, as with 1 and 1.0.
  const Case cases[] = {
      {R"({"a":1,"b":[1,2]})", R"({"b":[2]})", true},
      {R"({"a":1,"b":[1,2]})", R"({"a":"1"})", false},
      {R"({"a":1,"b":[1,2]})", R"({"b":2})", false},
      {R"({"a":1})", "{}", true},
      {R"({"a":{"b":{"c":3,"d":4}}})", R"({"a":{"b":{"c":3}}})", true},
      {"[1,[2,3]]", "[[3]]", true},
      {"[1,2]", "2", true},
      {"[1,2]", "3", false},
      {"[1,2]", "{}", false},
      {"[]", "[]", true},
      {"[]", "[1]", false},
      {"[1]", "[]", true},
      {R"([{"a":1,"b":2}])", R"([{"a":1}])", true},
      {"1.0", "1", false},
      {"1", "1", true},
      {R"("x")", R"("x")", true},
      {"null", "null", true},
      {"true", "false", false},
      // Numbers compare by value as @> does on JSONB: same spelling or not.
      {R"({"p":2.5})", R"({"p":2.50})", true},
      {"[2.50]", "2.5", true},
      {R"({"p":1e2})", R"({"p":100.0})", true},
      {R"({"p":1})", R"({"p":1.0})", false},
      {R"({"p":-0})", R"({"p":0})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_contains(engine_json(c.stored), engine_json(c.filter)), c.contains)
        << c.stored << " @> " << c.filter;
  }
}

}  // namespace
}  // namespace keldorn::mem
