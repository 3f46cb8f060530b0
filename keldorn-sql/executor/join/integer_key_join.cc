/*
 * Joins on one integer column either by merging two ascending key lists or by hashing the right
 * keys, as the entry function at the end chooses. Both ways read all right keys before they touch
 * a left row, which is what lets them decline and return the left rows intact. Both also copy a
 * left row for its earlier matches and move it into its last one.
 */
#include "keldorn-sql/executor/join/integer_key_join.h"

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>

#include "keldorn-sql/executor/join/integer_key_hash.h"
#include "keldorn-sql/executor/join/join_type_rows.h"
#include "keldorn-sql/types/index_sort.h"

namespace keldorn::sql {
namespace {

// Marks the end of a chain and the lack of a match, so no right row may have this number.
constexpr std::uint32_t kEnd = 0xFFFFFFFFu;

IntegerJoinOutcome declined(std::vector<Row> left) {
  return {false, std::move(left)};
}

// Keeps the key beside its row number, so the merge can skip and compare keys without visiting the
// rows.
struct KeyPair {
  std::int64_t key;
  std::uint32_t row;
};

// Requires left keys that ascend without repeats, and an INNER or CROSS join, since it writes no
// padded rows. One cursor moves forward through the right keys: for left 1, 3, 5 and right 3, 3,
// 4, key 1 matches nothing, key 3 takes two rows, and key 5 steps over 4 and ends without a match.
SqlResult<IntegerJoinOutcome> merge_join(std::vector<Row> left, std::span<const Row> right,
                                         const IntegerJoinKeys& k, const JoinProjection* projection,
                                         CancellationPoll& poll) {
  bool ascending = true;
  // Starts at the smallest value so that the first key cannot look like a descent. Equal
  // neighbours pass as well: 4, 4, 9 needs no sort, while 4, 9, 4 does.
  std::int64_t previous = std::numeric_limits<std::int64_t>::min();
  for (const Row& r : right) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    const Value& v = r[k.right_key];
    if (v.is_null()) continue;
    if (v.tag() != ValueTag::Integer) return declined(std::move(left));
    if (v.as_integer() < previous) ascending = false;
    previous = v.as_integer();
  }
  std::vector<KeyPair> pairs;
  pairs.reserve(right.size());
  for (std::size_t r = 0; r < right.size(); ++r) {
    const Value& v = right[r][k.right_key];
    // NULL equals nothing, and an inner join has no use for an unmatched right row, so NULL keys
    // are left out.
    if (!v.is_null()) pairs.push_back({v.as_integer(), static_cast<std::uint32_t>(r)});
  }
  if (!ascending) {
    // Positions are sorted rather than pairs. The comparison sees keys alone and relies on a
    // stable sort to keep equal keys in right-row order: keys 7, 2, 7 give positions 1, 0, 2.
    std::vector<std::uint64_t> order = identity_positions(pairs.size());
    auto by_key = [&](std::uint64_t a, std::uint64_t b) -> std::weak_ordering {
      return pairs[a].key <=> pairs[b].key;
    };
    if (auto s = sort_row_indices(order, by_key, poll); !s) return std::unexpected(s.error());
    std::vector<KeyPair> sorted;
    sorted.reserve(pairs.size());
    for (std::uint64_t p : order) sorted.push_back(pairs[p]);
    pairs = std::move(sorted);
  }

  std::vector<Row> out;
  out.reserve(left.size());
  std::size_t cursor = 0;
  for (Row& l : left) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    const Value& lk = l[k.left_key];
    // A NULL left key is dropped without padding, and the cursor stays where it is.
    if (lk.tag() != ValueTag::Integer) continue;
    const std::int64_t key = lk.as_integer();
    // Keys passed here are never needed again, because later left keys are larger.
    while (cursor < pairs.size() && pairs[cursor].key < key) {
      if (auto s = poll.step(); !s) return std::unexpected(s.error());
      ++cursor;
    }
    std::size_t end = cursor;
    while (end < pairs.size() && pairs[end].key == key) ++end;
    for (std::size_t i = cursor; i < end; ++i) {
      if (auto s = poll.step(); !s) return std::unexpected(s.error());
      const Row& r = right[pairs[i].row];
      if (i + 1 < end) {
        out.push_back(project_join_row(&l, &r, k.left_width, k.right_width, projection));
      } else {
        out.push_back(project_join_row_consuming_left(std::move(l), &r, k.right_width, projection));
      }
    }
    // Skipping the whole run is right only because left keys are unique; a second left row with
    // the same key would find no partners.
    cursor = end;
  }
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return IntegerJoinOutcome{true, std::move(out)};
}

// Serves all join kinds and needs no order on the left side. The right rows of one key form a
// linked list through `next`, which avoids a separate vector per key.
SqlResult<IntegerJoinOutcome> hashed_join(std::vector<Row> left, std::span<const Row> right,
                                          JoinType join_type, const IntegerJoinKeys& k,
                                          const JoinProjection* projection,
                                          CancellationPoll& poll) {
  // For a key at right rows 0, 2 and 3, `first` is 0, `last` is 3, `next[0]` is 2, `next[2]` is 3
  // and `next[3]` is `kEnd`. Appending at `last` keeps the chain in right-row order.
  struct Chain {
    std::uint32_t first = kEnd, last = kEnd;
  };
  std::unordered_map<std::int64_t, Chain, IntegerKeyHash> map;
  map.reserve(right.size());
  std::vector<std::uint32_t> next(right.size(), kEnd);
  for (std::size_t r = 0; r < right.size(); ++r) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    const Value& v = right[r][k.right_key];
    // A NULL key never enters the map, so its row stays unmarked and is padded under RIGHT and
    // FULL.
    if (v.is_null()) continue;
    if (v.tag() != ValueTag::Integer) return declined(std::move(left));
    Chain& c = map[v.as_integer()];
    const auto row = static_cast<std::uint32_t>(r);
    if (c.first == kEnd) {
      c.first = row;
    } else {
      next[c.last] = row;
    }
    c.last = row;
  }

  const JoinOutputLimit limit(projection, k.left_width, k.right_width, k.output_byte_limit);
  std::vector<Row> out;
  out.reserve(std::max(left.size(), right.size()));
  std::vector<std::uint8_t> matched(pads_right(join_type) ? right.size() : 0, 0);
  for (Row& l : left) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    const Value& lk = l[k.left_key];
    std::uint32_t first = kEnd;
    // The tag guards `as_integer`; a NULL left key keeps `kEnd` and counts as unmatched.
    if (lk.tag() == ValueTag::Integer && !map.empty()) {
      if (auto it = map.find(lk.as_integer()); it != map.end()) first = it->second.first;
    }
    if (first == kEnd) {
      if (pads_left(join_type)) {
        out.push_back(
            project_join_row_consuming_left(std::move(l), nullptr, k.right_width, projection));
      }
      continue;
    }
    for (std::uint32_t r = first; r != kEnd; r = next[r]) {
      if (auto s = poll.step(); !s) return std::unexpected(s.error());
      // Checked before each row is built, since repeated keys multiply: 1000 equal keys on each
      // side give 1000000 rows.
      if (auto admitted = limit.admit_one_more(out.size()); !admitted) {
        return std::unexpected(std::move(admitted.error()));
      }
      if (!matched.empty()) matched[r] = 1;
      // A row with no successor is the last match, so the left row can be moved instead of copied.
      if (next[r] != kEnd) {
        out.push_back(project_join_row(&l, &right[r], k.left_width, k.right_width, projection));
      } else {
        out.push_back(
            project_join_row_consuming_left(std::move(l), &right[r], k.right_width, projection));
      }
    }
  }
  // Runs after all left rows, because only then is it certain that a right row found no partner.
  if (pads_right(join_type)) {
    for (std::size_t r = 0; r < right.size(); ++r) {
      if (auto s = poll.step(); !s) return std::unexpected(s.error());
      if (matched[r]) continue;
      out.push_back(project_join_row(nullptr, &right[r], k.left_width, k.right_width, projection));
    }
  }
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return IntegerJoinOutcome{true, std::move(out)};
}

}  // namespace

SqlResult<IntegerJoinOutcome> hash_join_integer_keys(std::vector<Row> left,
                                                     std::span<const Row> right, JoinType join_type,
                                                     const IntegerJoinKeys& keys,
                                                     const JoinProjection* projection,
                                                     CancellationPoll& poll) {
  // Outer joins go to the hashed join even when the left side is ordered, as the merge cannot pad.
  const bool inner = join_type == JoinType::Inner || join_type == JoinType::Cross;
  if (keys.left_is_unique_ascending && inner) {
    return merge_join(std::move(left), right, keys, projection, poll);
  }
  return hashed_join(std::move(left), right, join_type, keys, projection, poll);
}

}  // namespace keldorn::sql
