/*
 * Evaluates a decoded query tree against the sorted entries of one tsvector. Outside a phrase a
 * lexeme only has to exist with a fitting weight; inside one, sorted position lists are gathered
 * at the leaves and merged upwards, each phrase handing its end positions to the phrase around it.
 * One CancellationPoll is passed through the whole walk, so an error from it can surface at any
 * level and is returned unchanged.
 */
#include "keldorn-sql/fts/tsquery_match.h"

#include <algorithm>

namespace keldorn::sql {

namespace {

using Kind = TsQueryNode::Kind;

constexpr std::uint16_t kPositionBits = 0x3FFF;

// Moves the position above the weight, so words sort by position first. Weight bits 3 at position
// 5 (0xC005) give 23 and weight bits 0 at position 6 give 24, although the raw words compare the
// other way round.
std::uint32_t position_order(std::uint16_t w) {
  return (w & kPositionBits) << 2 | w >> 14;
}

// The top two bits of the word pick the mask bit: 3 tests bit 8 (A), 0 tests bit 1 (D). With mask
// 8, 0xC005 passes and 0x0005 does not.
bool passes(std::uint16_t word, std::uint8_t weights) {
  return weights == 0 || (weights >> (word >> 14) & 1) != 0;
}

// The entries holding `text` exactly, or beginning with it.
TsEntries candidates(TsEntries entries, std::string_view text, bool prefix) {
  // Needs entries in byte order. A prefix sorts before its own extensions, so its run starts at
  // the lower bound and is unbroken: "car" with prefix takes "car" and "cart" but stops at "cat".
  auto first = std::lower_bound(
      entries.begin(), entries.end(), text,
      [](const TsVectorEntry& e, std::string_view t) { return e.lexeme_text() < t; });
  auto last = first;
  if (prefix) {
    while (last != entries.end() && last->lexeme_text().starts_with(text)) ++last;
  } else if (last != entries.end() && last->lexeme_text() == text) {
    ++last;
  }
  return entries.subspan(static_cast<std::size_t>(first - entries.begin()),
                         static_cast<std::size_t>(last - first));
}

SqlResult<bool> match_lexeme(const TsQueryNode& n, TsEntries entries, CancellationPoll& poll) {
  const TsEntries found = candidates(entries, n.text, n.prefix);
  if (found.empty()) return false;
  // Without a mask presence is enough, so no position is read.
  if (n.weights == 0) return true;
  for (const TsVectorEntry& e : found) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    if (e.position_count() == 0) return true;
    for (std::size_t i = 0; i < e.position_count(); ++i) {
      if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
      if (passes(e.position_at(i), n.weights)) return true;
    }
  }
  return false;
}

SqlResult<std::vector<std::uint16_t>> phrase_positions(const TsQueryNode& n, TsEntries entries,
                                                       CancellationPoll& poll) {
  if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
  switch (n.kind) {
    case Kind::Lexeme:
      return collect_lexeme_positions(entries, n.text, n.prefix, n.weights, poll);
    case Kind::Phrase: {
      auto left = phrase_positions(*n.left, entries, poll);
      if (!left) return left;
      // The right side is walked even when the left list is empty, so an And, Or or Not there is
      // refused whether or not the left lexeme occurs.
      auto right = phrase_positions(*n.right, entries, poll);
      if (!right) return right;
      // The result lists where the phrase ends: in ('a' <-> 'b') <2> 'c' the outer distance counts
      // from 'b'.
      return phrase_ends(*left, *right, n.distance);
    }
    default:
      return std::unexpected(
          SqlError::unsupported("tsquery: AND/OR/NOT inside phrase operator not supported"));
  }
}

}  // namespace

SqlResult<std::vector<std::uint16_t>> collect_lexeme_positions(TsEntries entries,
                                                               std::string_view text, bool prefix,
                                                               std::uint8_t weights,
                                                               CancellationPoll& poll) {
  std::vector<std::uint16_t> out;
  const TsEntries found = candidates(entries, text, prefix);
  for (const TsVectorEntry& e : found) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    // An entry stored without positions adds nothing, so it cannot satisfy a phrase, though
    // match_lexeme accepts it.
    for (std::size_t i = 0; i < e.position_count(); ++i) {
      const std::uint16_t w = e.position_at(i);
      if (passes(w, weights)) out.push_back(w);
    }
  }
  // A single entry's list is already in order. Several lists are merely appended, such as 3 from
  // "car" and then 1 from "cart", and phrase_ends needs them sorted.
  if (found.size() > 1) {
    std::sort(out.begin(), out.end(), [](std::uint16_t a, std::uint16_t b) {
      return position_order(a) < position_order(b);
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

// Both lists must be sorted by position. For left 1, 4, right 2, 3, 5 and distance 1, the target 2
// keeps 2, 3 is passed over, and the target 5 keeps 5. The result is a subsequence of `right`, so
// it is sorted and can feed another phrase.
std::vector<std::uint16_t> phrase_ends(std::span<const std::uint16_t> left,
                                       std::span<const std::uint16_t> right,
                                       std::uint16_t distance) {
  std::vector<std::uint16_t> kept;
  std::size_t l = 0;
  std::size_t r = 0;
  while (l < left.size() && r < right.size()) {
    // Positions reach at most 0x3FFF, so a target beyond that, capped or not, matches nothing.
    const std::uint32_t target =
        std::min<std::uint32_t>((left[l] & kPositionBits) + distance, 0xFFFF);
    const std::uint32_t at = right[r] & kPositionBits;
    if (at == target) {
      if (kept.empty() || kept.back() != right[r]) kept.push_back(right[r]);
      // Only `r` moves on, because the next right word may share this position with another weight
      // and must match the same left word.
      ++r;
    } else if (at < target) {
      ++r;
    } else {
      ++l;
    }
  }
  return kept;
}

bool is_pure_phrase(const TsQueryNode& node) {
  if (node.kind == Kind::Phrase) return is_pure_phrase(*node.left) && is_pure_phrase(*node.right);
  return node.kind == Kind::Lexeme && node.weights == 0 && !node.prefix;
}

SqlResult<bool> match_tsquery(const TsQueryNode& query, TsEntries entries, bool overflowed,
                              CancellationPoll& poll) {
  if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
  switch (query.kind) {
    case Kind::And: {
      auto left = match_tsquery(*query.left, entries, overflowed, poll);
      if (!left || !*left) return left;
      return match_tsquery(*query.right, entries, overflowed, poll);
    }
    case Kind::Or: {
      auto left = match_tsquery(*query.left, entries, overflowed, poll);
      if (!left || *left) return left;
      return match_tsquery(*query.right, entries, overflowed, poll);
    }
    case Kind::Not: {
      auto child = match_tsquery(*query.left, entries, overflowed, poll);
      // An error passes through as it is; only a real answer is inverted.
      if (!child) return child;
      return !*child;
    }
    case Kind::Lexeme:
      return match_lexeme(query, entries, poll);
    case Kind::Phrase: {
      // Tested when the phrase is reached, before any positions are collected.
      if (overflowed) {
        return std::unexpected(
            SqlError::unsupported("tsvector position overflow; phrase queries unreliable"));
      }
      auto left = phrase_positions(*query.left, entries, poll);
      if (!left) return std::unexpected(std::move(left.error()));
      auto right = phrase_positions(*query.right, entries, poll);
      if (!right) return std::unexpected(std::move(right.error()));
      return !phrase_ends(*left, *right, query.distance).empty();
    }
  }
  return false;
}

SqlResult<Value> tsvector_matches(std::span<const std::uint8_t> tsvector,
                                  std::span<const std::uint8_t> tsquery,
                                  const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  auto query = decode_tsquery_interruptible(tsquery, cancel);
  if (!query) return std::unexpected(std::move(query.error()));
  auto decoded = decode_tsvector_entries(tsvector, cancel);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  CancellationPoll poll(cancel);
  auto matched = match_tsquery(**query, decoded->entries, decoded->overflowed, poll);
  if (!matched) return std::unexpected(std::move(matched.error()));
  // The match may end between two of the poll's flag readings, so it is checked once more before
  // the answer is given.
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  return Value::boolean(*matched);
}

}  // namespace keldorn::sql
