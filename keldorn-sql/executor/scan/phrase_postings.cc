/*
 * Finds the rows whose stored positions satisfy a phrase. The stored query is decoded and compiled
 * into a flat node array whose leaves refer to terms by index, and the same index selects a term's
 * posting list, cursor and position slot. The shortest list is then walked row by row; for each
 * row found in every list the slots are refilled and the node tree is evaluated. Keys come out
 * ascending because the driver's rows do.
 */
#include "keldorn-sql/executor/scan/phrase_postings.h"

#include <algorithm>

#include "keldorn-sql/executor/scan/posting_list.h"
#include "keldorn-sql/fts/tsquery.h"
#include "keldorn-sql/fts/tsquery_match.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::span<const std::uint16_t>;

// A phrase tree compiled over the search's terms: leaves name their term's slot.
struct PhraseNode {
  std::size_t slot = 0;
  std::uint16_t distance = 0;
  // Indices into the node array rather than pointers, which would dangle when the array grows
  // during compilation. A negative left marks a leaf.
  std::int32_t left = -1;
  std::int32_t right = -1;
  bool leaf() const { return left < 0; }
};

// Appends children before their parent and returns the index of the subtree's root. For (a <-> b)
// <2> c the array becomes a, b, the inner phrase, c, the outer phrase, and the root is index 4.
SqlResult<std::int32_t> compile(const TsQueryNode& n, std::span<const Bytes> terms,
                                std::vector<PhraseNode>& out) {
  PhraseNode node;
  if (n.kind == TsQueryNode::Kind::Lexeme) {
    const Bytes text(n.text.begin(), n.text.end());
    // The binary search needs the terms ascending. A lexeme missing from them, or one with weights
    // or a prefix mark, is refused as a plan error.
    auto at = std::lower_bound(terms.begin(), terms.end(), text);
    if (at == terms.end() || *at != text || n.weights != 0 || n.prefix) {
      return std::unexpected(SqlError::plan("phrase lexeme outside the search terms"));
    }
    node.slot = static_cast<std::size_t>(at - terms.begin());
  } else if (n.kind == TsQueryNode::Kind::Phrase) {
    auto left = compile(*n.left, terms, out);
    if (!left) return left;
    auto right = compile(*n.right, terms, out);
    if (!right) return right;
    node.distance = n.distance;
    node.left = *left;
    node.right = *right;
  } else {
    return std::unexpected(SqlError::plan("phrase search over a query that is not a phrase"));
  }
  out.push_back(node);
  return static_cast<std::int32_t>(out.size() - 1);
}

// Where the phrase rooted at `at` ends in one row, given each slot's positions.
std::vector<std::uint16_t> phrase_end_positions(std::span<const PhraseNode> nodes, std::int32_t at,
                                                std::span<const Words> slots) {
  const PhraseNode& n = nodes[static_cast<std::size_t>(at)];
  // Reached only when the root itself is a lexeme, as leaf children are read straight from their
  // slots below.
  if (n.leaf()) return std::vector<std::uint16_t>(slots[n.slot].begin(), slots[n.slot].end());
  const PhraseNode& l = nodes[static_cast<std::size_t>(n.left)];
  const PhraseNode& r = nodes[static_cast<std::size_t>(n.right)];
  std::vector<std::uint16_t> left_ends;
  std::vector<std::uint16_t> right_ends;
  // A leaf is viewed in place; a subtree's result is first stored in left_ends, declared outside
  // the expression so that the view stays valid until phrase_ends has run.
  Words left =
      l.leaf() ? slots[l.slot] : Words(left_ends = phrase_end_positions(nodes, n.left, slots));
  // Without an end on the left the phrase can't match, so the right side is not evaluated.
  if (left.empty()) return {};
  Words right =
      r.leaf() ? slots[r.slot] : Words(right_ends = phrase_end_positions(nodes, n.right, slots));
  return phrase_ends(left, right, n.distance);
}

}  // namespace

SqlResult<std::vector<Bytes>> phrase_posting_keys(const TableReader& from,
                                                  const PhrasePostingSearch& search) {
  CancellationPoll poll(from.cancel());
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  auto query = decode_tsquery_interruptible(search.phrase, from.cancel());
  if (!query) return std::unexpected(std::move(query.error()));
  std::vector<PhraseNode> nodes;
  auto root = compile(**query, search.terms, nodes);
  if (!root) return std::unexpected(std::move(root.error()));
  auto read = read_posting_lists(from, search.tree, search.terms, poll);
  if (!read) return std::unexpected(std::move(read.error()));
  const std::vector<PostingList>& lists = *read;
  if (lists.empty()) return std::vector<Bytes>();
  const std::size_t driver = shortest_posting_list(lists);
  std::vector<std::size_t> cursors(lists.size(), 0);
  std::vector<Words> slots(lists.size());
  std::vector<Bytes> keys;
  for (std::size_t i = 0; i < lists[driver].size(); ++i) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    const std::span<const std::uint8_t> row = lists[driver].row(i);
    // Must be set before the leapfrog, which takes the row to look for from the driver's cursor.
    cursors[driver] = i;
    if (!leapfrog_to_driver_row(lists, cursors, driver)) continue;
    for (std::size_t t = 0; t < lists.size(); ++t) {
      const Words words = lists[t].positions(cursors[t]);
      // Words are sorted by position, so cutting the tail keeps the lowest positions.
      slots[t] = words.first(std::min(words.size(), search.positions_per_row));
    }
    if (!phrase_end_positions(nodes, *root, slots).empty())
      keys.emplace_back(row.begin(), row.end());
  }
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  return keys;
}

}  // namespace keldorn::sql
