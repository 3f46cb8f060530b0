// Merkle digests: leaf and branch digests against an independent recomputation from
// the bytes they are defined over, unchanged subtrees through their stored digests,
// overflow values through their payload digests, and the zeroing when upkeep is off.

#include "keldorn-txn/merkle.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "keldorn-base/bytes.h"
#include "keldorn-crypto/blake3.h"
#include "keldorn-page/branch_node.h"
#include "keldorn-page/leaf_node.h"

namespace keldorn::txn {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Expected digests are the leading bytes of the plain BLAKE3 hash, as many as MerkleDigest holds,
// so the hash must be at least that long.
MerkleDigest cut(std::span<const std::uint8_t> data) {
  auto full = crypto::blake3_hash(data);
  MerkleDigest d;
  std::copy_n(full.begin(), d.size(), d.begin());
  return d;
}

// What a leaf cell feeds, written out by hand.
void feed_cell(Bytes& out, std::string_view key, std::uint8_t type, const Bytes& fed) {
  // The key length goes in as two bytes, low byte first, ahead of the key, so the boundary between
  // key and value is part of the message. An eight-character key gives 08 00. A key longer than
  // 65535 bytes would lose its upper length bits here.
  out.push_back(static_cast<std::uint8_t>(key.size()));
  out.push_back(static_cast<std::uint8_t>(key.size() >> 8));
  out.insert(out.end(), key.begin(), key.end());
  out.push_back(type);
  out.insert(out.end(), fed.begin(), fed.end());
}

Bytes le32(std::uint32_t v) {
  Bytes b(4);
  // The byte order is fixed by store_le, not by the host: 5000 is 0x1388 and becomes 88 13 00 00.
  base::store_le(b.data(), v);
  return b;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The eight-byte value an overflow cell holds in the leaf: head page first, payload length second.
// overflow_ref(9, 5000) is 09 00 00 00 88 13 00 00.
Bytes overflow_ref(std::uint32_t first, std::uint32_t length) {
  return concat(le32(first), le32(length));
}

// Builds a type 2 page. Cells go in at the index they have in the list, with no sorting here, so
// callers must list them in key order.
std::shared_ptr<const page::PageBody> leaf(std::uint32_t id, std::uint64_t txn,
                                           std::vector<std::pair<std::string, Bytes>> cells,
                                           page::ValType type = page::ValType::Inline) {
  auto body = std::make_shared<page::PageBody>(page::new_page(id, 2, txn));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    auto ok = page::insert_cell_at(*body, i, bytes(cells[i].first), type, cells[i].second);
    // Two outcomes are checked: the result may be an error, or it may hold false because the page
    // has no room. Either would leave the leaf short of cells and make a later digest comparison
    // misleading.
    EXPECT_TRUE(ok && *ok);
  }
  return body;
}

// Builds a type 1 page with exactly one cell, so the children in order are `left` and then
// `right`. Passing 0xFFFFFFFF as `right` stands for no right child.
std::shared_ptr<const page::PageBody> branch(std::uint32_t id, std::uint64_t txn,
                                             std::uint32_t left, std::string_view sep,
                                             std::uint32_t right) {
  auto body = std::make_shared<page::PageBody>(page::new_page(id, 1, txn));
  auto cell = page::encode_branch_cell(left, bytes(sep));
  EXPECT_TRUE(cell && page::append_cell(*body, *cell));
  page::set_right_child(*body, right);
  return body;
}

// Works on a copy, so the page passed in keeps its digest even if something else holds it.
std::shared_ptr<const page::PageBody> with_digest(std::shared_ptr<const page::PageBody> p,
                                                  const MerkleDigest& d) {
  auto copy = std::make_shared<page::PageBody>(*p);
  page::set_merkle_digest(*copy, d);
  return copy;
}

MerkleDigest digest_of(const page::PageBody& body) {
  MerkleDigest d;
  auto f = page::merkle_digest(body);
  std::copy(f.begin(), f.end(), d.begin());
  return d;
}

// For tests in which the map should answer every lookup. A call marks the test as failed and names
// the page, then returns an error so the code under test can still finish.
const StoredDigestFn kNoFallback = [](std::uint32_t id) -> StorageResult<MerkleDigest> {
  ADD_FAILURE() << "fallback for page " << id;
  return std::unexpected(StorageError::page_out_of_bounds(id));
};

TEST(MerkleLeaf, MatchesTheBytesItIsDefinedOver) {
  // A leaf without cells has a real digest, that of the empty message, which keeps it apart from
  // the all-zero digest meaning unknown.
  EXPECT_EQ(*leaf_digest(*leaf(0, 1, {}), 0, 0, {}, kNoFallback), cut({}));

  auto l = leaf(3, 5, {{"a", bytes("xy")}, {"bc", bytes("")}});
  Bytes fed;
  // An inline value is fed as its length and then its bytes, under type 0. This cell comes to 01
  // 00 61 00 02 00 00 00 78 79.
  feed_cell(fed, "a", 0, concat(le32(2), bytes("xy")));
  // An empty value still feeds its four zero length bytes.
  feed_cell(fed, "bc", 0, le32(0));
  EXPECT_EQ(*leaf_digest(*l, 0, 2, {}, kNoFallback), cut(fed));

  // The two indexes form a half-open range of cells: 1 to 2 covers "bc" alone, and nothing of the
  // skipped cell "a" enters the message.
  Bytes second;
  feed_cell(second, "bc", 0, le32(0));
  EXPECT_EQ(*leaf_digest(*l, 1, 2, {}, kNoFallback), cut(second));
}

// A full page's message spans several BLAKE3 chunks and crosses chunk boundaries inside
// cells; the digest must still be that of the bytes in order.
TEST(MerkleLeaf, AFullPageMatchesTheBytesAcrossChunks) {
  std::vector<std::pair<std::string, Bytes>> cells;
  for (int i = 0; i < 200; ++i) {
    // Value lengths run from 37 to 65 bytes, so cells feed between 52 and 80 bytes and do not line
    // up with the 1024-byte chunks. All 200 cells together would feed 13161 bytes.
    cells.emplace_back(fmt::format("key-{:04}", i),
                       Bytes(37 + i % 29, static_cast<std::uint8_t>(i)));
  }
  auto body = std::make_shared<page::PageBody>(page::new_page(4, 2, 1));
  Bytes fed;
  std::uint16_t n = 0;
  for (const auto& [key, value] : cells) {
    auto ok = page::insert_cell_at(*body, n, bytes(key), page::ValType::Inline, value);
    ASSERT_TRUE(ok);
    // False means the page is full. Stopping before feed_cell keeps `fed` and `n` to the cells the
    // page really took.
    if (!*ok) break;
    feed_cell(fed, key, 0, concat(le32(static_cast<std::uint32_t>(value.size())), value));
    ++n;
  }
  // Guards the point of the test: more than 7168 bytes means at least eight BLAKE3 chunks. With a
  // shorter message the comparison below could pass without covering them.
  ASSERT_GT(fed.size(), 7u * 1024u);
  EXPECT_EQ(*leaf_digest(*body, 0, n, {}, kNoFallback), cut(fed));
}

TEST(MerkleLeaf, OverflowValuesEnterThroughTheirPayloadDigest) {
  MerkleDigest payload;
  payload.fill(0xAB);
  auto head = std::make_shared<page::PageBody>(page::new_page(9, 3, 5));
  page::set_merkle_digest(*head, payload);
  MerklePageMap pages{{9, head}};
  auto l = leaf(3, 5, {{"k", overflow_ref(9, 5000)}}, page::ValType::Overflow);

  Bytes fed;
  // The message carries type 1, the payload length and the digest stored on the head page. The
  // head's page number is not fed, so it has no influence on the digest.
  feed_cell(fed, "k", 1, concat(le32(5000), Bytes(payload.begin(), payload.end())));
  EXPECT_EQ(*leaf_digest(*l, 0, 1, pages, kNoFallback), cut(fed));

  // A head the map lacks comes through the fallback.
  int asked = 0;
  StoredDigestFn stored = [&](std::uint32_t id) -> StorageResult<MerkleDigest> {
    ++asked;
    EXPECT_EQ(id, 9u);
    return payload;
  };
  // With an empty map the digest must come out the same, and the head must be asked for exactly
  // once.
  EXPECT_EQ(*leaf_digest(*l, 0, 1, {}, stored), cut(fed));
  EXPECT_EQ(asked, 1);

  // The same value inline is a different digest.
  auto inline_leaf = leaf(3, 5, {{"k", overflow_ref(9, 5000)}});
  // Stored inline, the same eight bytes are fed as type 0 with length 8 and the bytes themselves,
  // and page 9 is never consulted.
  EXPECT_NE(*leaf_digest(*inline_leaf, 0, 1, pages, kNoFallback), cut(fed));
}

TEST(MerkleLeaf, RefusesBrokenOverflowReferences) {
  // The head is in the map but never had a digest set, which must be reported as an error instead
  // of being hashed as if it were a payload digest.
  auto no_digest = std::make_shared<page::PageBody>(page::new_page(9, 3, 5));
  MerklePageMap pages{{9, no_digest}};
  struct Case {
    Bytes value;
    std::string message;
  } cases[] = {
      {Bytes(7, 1), "corrupted overflow chain: overflow reference has 7 bytes instead of 8"},
      {overflow_ref(9, 3000), "corrupted overflow chain: overflow head 9 has no payload digest"},
  };
  for (const Case& c : cases) {
    auto l = leaf(3, 5, {{"k", c.value}}, page::ValType::Overflow);
    // The size has to be checked before the reference is used: seven bytes of 1 would start with
    // page 0x01010101, which the map lacks, and looking it up would trip kNoFallback.
    auto r = leaf_digest(*l, 0, 1, pages, kNoFallback);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StorageErrorKind::CorruptOverflowChain);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(MerkleSubtree, RecomputesWrittenPagesAndReusesStoredDigests) {
  // Root 1 (written) over leaf 2 (written) and leaf 3 (committed earlier, in the map)
  // and a branch 4 whose right child 5 is not in the map at all.
  MerkleDigest old3;
  old3.fill(3);
  MerkleDigest old5;
  old5.fill(5);
  MerklePageMap pages;
  pages[2] = leaf(2, 7, {{"a", bytes("1")}});
  pages[3] = with_digest(leaf(3, 4, {{"m", bytes("2")}}), old3);
  pages[4] = branch(4, 7, 3, "m", 5);
  pages[1] = branch(1, 7, 2, "m", 4);
  auto shared = pages[2];  // a reader holds leaf 2: it must not see the write
  // Page 5 is the one page the walk may ask for; pages 1 to 4 must be answered from the map.
  StoredDigestFn stored = [&](std::uint32_t id) -> StorageResult<MerkleDigest> {
    EXPECT_EQ(id, 5u);
    return old5;
  };

  auto root = subtree_digest(pages, 1, 7, stored);
  ASSERT_TRUE(root) << root.error().message();

  Bytes fed2;
  feed_cell(fed2, "a", 0, concat(le32(1), bytes("1")));
  const MerkleDigest d2 = cut(fed2);
  // A branch hashes its children's digests from left to right. Separator keys and page numbers are
  // not part of the message.
  const MerkleDigest d4 =
      cut(concat(Bytes(old3.begin(), old3.end()), Bytes(old5.begin(), old5.end())));
  const MerkleDigest d1 = cut(concat(Bytes(d2.begin(), d2.end()), Bytes(d4.begin(), d4.end())));
  EXPECT_EQ(*root, d1);
  EXPECT_EQ(digest_of(*pages[1]), d1);
  EXPECT_EQ(digest_of(*pages[2]), d2);
  EXPECT_EQ(digest_of(*pages[4]), d4);
  EXPECT_EQ(digest_of(*pages[3]), old3);
  // Since `shared` also holds the body, the walk must store the digest in a copy and put that copy
  // in the map, leaving the reader's page as it was.
  EXPECT_TRUE(is_zero_digest(digest_of(*shared)));
  EXPECT_NE(shared.get(), pages[2].get());
}

TEST(MerkleSubtree, AnUnknownChildMakesEveryAncestorUnknown) {
  MerklePageMap pages;
  pages[3] = leaf(3, 4, {});  // committed with upkeep off: digest zero
  pages[2] = leaf(2, 7, {{"z", bytes("9")}});
  pages[4] = branch(4, 7, 3, "m", 2);
  // The missing right child must be skipped without a lookup, or kNoFallback would fail the test.
  pages[1] = branch(1, 7, 4, "q", 0xFFFFFFFF);
  auto root = subtree_digest(pages, 1, 7, kNoFallback);
  ASSERT_TRUE(root);
  // Zero means unknown and spreads upwards from page 3 through 4 to 1. Hashing the zero bytes
  // instead would give a digest that looks valid but vouches for nothing.
  EXPECT_TRUE(is_zero_digest(*root));
  EXPECT_TRUE(is_zero_digest(digest_of(*pages[4])));
  // The known sibling still got its own digest.
  EXPECT_FALSE(is_zero_digest(digest_of(*pages[2])));
}

TEST(MerkleSubtree, FailuresAndOtherPageKinds) {
  MerklePageMap pages;
  // Without loop detection this walk would never end, because the first child of page 1 is page 1
  // again.
  pages[1] = branch(1, 7, 1, "m", 0xFFFFFFFF);  // points at itself
  auto loop = subtree_digest(pages, 1, 7, kNoFallback);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind(), StorageErrorKind::DatabaseCorrupted);

  // A page that is neither leaf nor branch is no failure here: it yields the unknown digest.
  pages[1] = std::make_shared<page::PageBody>(page::new_page(1, 3, 7));
  auto other = subtree_digest(pages, 1, 7, kNoFallback);
  ASSERT_TRUE(other);
  EXPECT_TRUE(is_zero_digest(*other));

  StoredDigestFn failing = [](std::uint32_t id) -> StorageResult<MerkleDigest> {
    return std::unexpected(StorageError::checksum_mismatch(id));
  };
  // Page 8 is not in the map, so the fallback is asked, and its error must come back with its kind
  // intact.
  pages[1] = branch(1, 7, 8, "m", 0xFFFFFFFF);
  auto read = subtree_digest(pages, 1, 7, failing);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), StorageErrorKind::ChecksumMismatch);
}

TEST(MerkleSubtree, LeafDigestsWorkedOutAheadChangeNothing) {
  // The fixture of the test above, plus leaf 6, written, whose overflow reference is
  // broken: reached only under root 10.
  MerkleDigest old3;
  old3.fill(3);
  MerklePageMap base;
  base[2] = leaf(2, 7, {{"a", bytes("1")}, {"b", bytes("22")}});
  base[3] = with_digest(leaf(3, 4, {{"m", bytes("2")}}), old3);
  base[4] = branch(4, 7, 3, "m", 5);
  base[1] = branch(1, 7, 2, "m", 4);
  base[5] = leaf(5, 8, {{"x", bytes("3")}});
  base[6] = leaf(6, 7, {{"k", Bytes(7, 1)}}, page::ValType::Overflow);
  base[10] = branch(10, 7, 2, "j", 6);
  const StoredDigestFn none = kNoFallback;
  // Leaves in any order, as helper threads would take them.
  const ParallelFor backwards = [](std::size_t n, const std::function<void(std::size_t)>& fn) {
    // The test runs before the decrement, so n = 3 visits 2, 1, 0 and n = 0 visits nothing,
    // without the unsigned index wrapping.
    for (std::size_t i = n; i-- > 0;) fn(i);
  };

  // Copying the map copies the pointers, so `base`, `walked` and `ahead` start with the same page
  // bodies. The comparison holds because a walk replaces shared pages in its own map instead of
  // writing into them.
  MerklePageMap walked = base;
  MerklePageMap ahead = base;
  const LeafDigests known = written_leaf_digests(ahead, 7, none, backwards);
  EXPECT_EQ(known.size(), 3u);  // leaves 2, 5 and 6; leaf 3 is older than txn 7
  EXPECT_FALSE(known.contains(3));
  ASSERT_TRUE(known.contains(6));
  // The failure is kept as this leaf's entry and does not stop the other leaves from being worked
  // out.
  EXPECT_FALSE(known.at(6));

  auto expected = subtree_digest(walked, 1, 7, none);
  // Leaf 6 is not under root 1, so its stored error must not affect this walk.
  auto got = subtree_digest(ahead, 1, 7, none, &known);
  ASSERT_TRUE(expected && got);
  EXPECT_EQ(*got, *expected);
  for (std::uint32_t id : {1u, 2u, 4u, 5u}) {
    EXPECT_EQ(digest_of(*ahead[id]), digest_of(*walked[id])) << id;
  }

  // The broken leaf fails the walk that reaches it, with the same error either way.
  auto expected_failure = subtree_digest(walked, 10, 7, none);
  auto failure = subtree_digest(ahead, 10, 7, none, &known);
  ASSERT_FALSE(expected_failure);
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error().kind(), StorageErrorKind::CorruptOverflowChain);
  EXPECT_EQ(failure.error().message(), expected_failure.error().message());
}

TEST(MerkleNewDatabase, HashesTheEmptyRootLeaf) {
  MerklePageMap pages{{0, leaf(0, 1, {})}};
  auto d = new_database_digest(pages, 0);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, cut({}));
  EXPECT_EQ(digest_of(*pages[0]), cut({}));
  // A root absent from the map is an error, not an unknown digest.
  MerklePageMap missing;
  EXPECT_FALSE(new_database_digest(missing, 0));
}

TEST(MerkleOff, ZeroesOnlyWrittenNodePages) {
  MerkleDigest some;
  some.fill(7);
  MerklePageMap pages;
  pages[1] = with_digest(leaf(1, 7, {}), some);
  // Transaction 8 is above the 7 passed in and is zeroed too: the limit means this transaction or
  // later.
  pages[2] = with_digest(branch(2, 8, 1, "a", 3), some);
  pages[3] = with_digest(leaf(3, 6, {}), some);  // older
  pages[4] =
      with_digest(std::make_shared<page::PageBody>(page::new_page(4, 3, 7)), some);  // overflow
  zero_written_digests(pages, 7);
  EXPECT_TRUE(is_zero_digest(digest_of(*pages[1])));
  EXPECT_TRUE(is_zero_digest(digest_of(*pages[2])));
  EXPECT_EQ(digest_of(*pages[3]), some);
  // An overflow page keeps its digest even though transaction 7 wrote it, since that field holds
  // the payload digest and not a node digest.
  EXPECT_EQ(digest_of(*pages[4]), some);
}

}  // namespace
}  // namespace keldorn::txn
