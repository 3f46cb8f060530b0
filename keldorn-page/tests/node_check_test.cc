/*
 * Checks validate_node, which adds rules on key order, val_type, overflow references and child
 * pointers to the layout rules of validate_page, and then stresses the node functions with damaged
 * pages. The table builds one page per row and compares only acceptance and error kind. The second
 * test corrupts small valid pages from a fixed random seed and calls readers and writers on them,
 * ignoring their results, since there only memory access matters.
 */
#include "keldorn-page/node_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "keldorn-base/bytes.h"
#include "keldorn-page/overflow.h"
#include "keldorn-page/tests/test_pages.h"

namespace keldorn::page {
namespace {

using testing::branch_with;
using testing::bytes;
using testing::leaf_with;

// Stores "b" as an Overflow cell whose value starts with the encoded reference. A value_size below
// 8 cuts the reference short and a larger one pads it with zeros, which gives values of the wrong
// length for the rows with 7 and 9 bytes.
PageBody leaf_with_ref(std::uint32_t first, std::uint32_t length, std::size_t value_size = 8) {
  PageBody page = leaf_with({{"a", "1"}});
  std::vector<std::uint8_t> value(value_size, 0);
  const auto ref = OverflowRef{first, length}.encode();
  std::copy(ref.begin(), ref.begin() + std::min<std::size_t>(8, value_size), value.begin());
  EXPECT_TRUE(*leaf_put(page, bytes("b"), ValType::Overflow, value));
  return page;
}

// Rows often come in pairs on either side of a limit: an overflow length of 1 << 30 passes and one
// more fails; page 0 is refused as an overflow page but allowed as a child. The 16-byte keys share
// their first eight bytes, so their order is decided by the second eight alone. branch_with
// numbers the cell children from 100, so setting the child of cell 2 to 100 repeats that of cell
// 0, which comparing neighbours only would miss.
TEST(ValidateNodeTest, Table) {
  struct Case {
    const char* name;
    std::function<PageBody()> build;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"leaf",
       [] {
         return leaf_with({{"a", "1"}, {"b", "2"}});
       },
       true},
      {"branch",
       [] {
         return branch_with({"b", "d"});
       },
       true},
      {"branch with only a right child", [] { return branch_with({}); }, true},
      {"leaf with an absent cell",
       [] {
         PageBody p = leaf_with({{"a", "1"}});
         EXPECT_TRUE(*leaf_put(p, bytes("b"), ValType::Absent, {}));
         return p;
       },
       true},
      {"leaf with an overflow reference", [] { return leaf_with_ref(5, 1u << 30); }, true},
      {"leaf keys out of order",
       [] {
         return leaf_with({{"b", "1"}, {"a", "2"}});
       },
       false},
      {"leaf keys equal",
       [] {
         return leaf_with({{"a", "1"}, {"a", "2"}});
       },
       false},
      {"leaf key extending the one before",
       [] {
         return leaf_with({{"a", "1"}, {"ab", "2"}});
       },
       true},
      {"leaf key a prefix of the one before",
       [] {
         return leaf_with({{"ab", "1"}, {"a", "2"}});
       },
       false},
      {"leaf keys differing in their second eight bytes",
       [] {
         return leaf_with({{"prefix-0key-0001", "1"}, {"prefix-0key-0002", "2"}});
       },
       true},
      {"leaf keys falling in their second eight bytes",
       [] {
         return leaf_with({{"prefix-0key-0002", "1"}, {"prefix-0key-0001", "2"}});
       },
       false},
      {"leaf keys equal over sixteen bytes",
       [] {
         return leaf_with({{"prefix-0key-0001", "1"}, {"prefix-0key-0001", "2"}});
       },
       false},
      {"leaf keys ordered by a high byte",
       [] {
         return leaf_with({{"a\x7f", "1"}, {"a\x80", "2"}});
       },
       true},
      {"val_type 3",
       [] {
         PageBody p = leaf_with({{"a", "1"}});
         p.bytes[*slot_offset(p, 0) + 7] = 3;
         return p;
       },
       false},
      {"overflow reference to page 0", [] { return leaf_with_ref(0, 10); }, false},
      {"overflow reference to no page", [] { return leaf_with_ref(kNoPage, 10); }, false},
      {"overflow reference too long", [] { return leaf_with_ref(5, (1u << 30) + 1); }, false},
      {"overflow reference of 9 bytes", [] { return leaf_with_ref(5, 10, 9); }, false},
      {"overflow reference of 7 bytes", [] { return leaf_with_ref(5, 10, 7); }, false},
      {"separators out of order",
       [] {
         return branch_with({"d", "b"});
       },
       false},
      {"separators equal",
       [] {
         return branch_with({"b", "b"});
       },
       false},
      {"child 0 is allowed",
       [] {
         PageBody p = branch_with({"b"});
         EXPECT_TRUE(set_child_at(p, 0, 0).has_value());
         return p;
       },
       true},
      {"child is no page",
       [] {
         PageBody p = branch_with({"b"});
         EXPECT_TRUE(set_child_at(p, 0, kNoPage).has_value());
         return p;
       },
       false},
      {"right child is the page itself",
       [] {
         PageBody p = branch_with({"b"});
         set_right_child(p, page_id(p));
         return p;
       },
       false},
      {"duplicate children",
       [] {
         PageBody p = branch_with({"b", "d", "f"});
         EXPECT_TRUE(set_child_at(p, 2, 100).has_value());
         return p;
       },
       false},
      {"right child duplicating a cell child",
       [] {
         PageBody p = branch_with({"b", "d"});
         set_right_child(p, 101);
         return p;
       },
       false},
      {"layout fault",
       [] {
         PageBody p = leaf_with({{"a", "1"}});
         set_free_bytes(p, free_bytes(p) - 1);
         return p;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The page is built here, inside the trace, so a failed expectation in a builder is reported
    // with the row's name.
    const auto result = validate_node(c.build());
    EXPECT_EQ(result.has_value(), c.valid);
    if (!result) {
      EXPECT_EQ(result.error().kind(), StorageErrorKind::DatabaseCorrupted);
    }
  }
  // A type that is neither leaf nor branch has its own error kind, which is why it stands outside
  // the table.
  EXPECT_EQ(validate_node(new_page(1, 4, 1)).error().kind(), StorageErrorKind::InvalidPageType);
}

// Crafted bodies must never make the node code read or write outside the body; the
// sanitizer build turns any such access into a failure.
TEST(CraftedPageTest, NodeCodeStaysInsideTheBody) {
  // A fixed seed makes each run damage the same bytes, so a failing round can be repeated.
  std::mt19937 rng(12345);
  const PageBody seeds[] = {leaf_with({{"a", "1"}, {"bb", "22"}, {"ccc", "333"}}),
                            branch_with({"b", "dd", "fff"})};
  const std::vector<std::uint8_t> key = {'b'};
  const std::vector<std::uint8_t> value(30, 7);
  for (int round = 0; round < 3000; ++round) {
    // Rounds alternate between the leaf and the branch, and both kinds of function run on either
    // one, so leaf code also meets branch cells and the reverse.
    PageBody page = seeds[round % 2];
    // Corrupt a few header, slot or cell bytes.
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) {
      // Half the writes fall in bytes 24 to 71, which hold the cell count, the other header fields
      // after it and the first four slots; the rest fall in the last 40 bytes, where the cells
      // lie. The page type at byte 12 is not touched, so validation gets past the type check.
      const std::size_t at = rng() % 2 == 0 ? 24 + rng() % 48 : PAGE_BODY_SIZE - 1 - rng() % 40;
      page.bytes[at] = static_cast<std::uint8_t>(rng());
    }
    (void)validate_node(page);
    (void)validate_page(page);
    // The seed pages hold three cells, so indexes 3 and 4 lie past the end unless the count was
    // damaged.
    for (std::size_t i = 0; i < 5; ++i) {
      (void)leaf_read_cell(page, i);
      (void)branch_cell_at(page, i);
      (void)child_at(page, i);
      (void)copy_leaf_cell(page, i);
      (void)slot_offset(page, i);
    }
    (void)leaf_search(page, key);
    (void)branch_search(page, key);
    // Each changing call gets its own copy, so it meets the damaged page itself and not one that
    // an earlier call has altered or repaired.
    PageBody a = page;
    (void)compact_cells(a);
    PageBody b = page;
    (void)leaf_put(b, key, ValType::Inline, value);
    PageBody c = page;
    (void)insert_separator(c, 1, 3, key, 4);
    PageBody d = page;
    (void)update_cell(d, 1, key, ValType::Inline, value);
    PageBody e = page;
    (void)delete_cell_at(e, 1);
    PageBody g = page;
    (void)append_cell(g, value);
  }
}

}  // namespace
}  // namespace keldorn::page
