/*
 * Scores a document against a query in two ways, by summed lexeme weights and by cover density.
 * Both entry points decode their operands, walk the query tree to find matching positions, and end
 * in the same normalisation. The first adds to a running score during the walk; the second gathers
 * one position list per term and then searches them with a sliding window. After decoding, a
 * single poll is handed through every stage, so its steps run on across them.
 */
#include "keldorn-sql/fts/ts_rank.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "keldorn-sql/fts/tsquery_match.h"

namespace keldorn::sql {

namespace {

using Kind = TsQueryNode::Kind;

// Indexed by the weight bits of a position word, from 0 for D to 3 for A.
constexpr double kRankWeights[4] = {0.1, 0.2, 0.4, 1.0};

// Shifting a 16-bit word right by 14 leaves 0 to 3, so the index stays within the table. The word
// 49153 (3 << 14 | 1) gives 1.0.
double weight_of(std::uint16_t word) {
  return kRankWeights[word >> 14];
}

struct Decoded {
  std::unique_ptr<TsQueryNode> query;
  DecodedTsVector document;
};

// The tsvector first, then the query.
SqlResult<Decoded> decode_both(std::span<const std::uint8_t> tsvector,
                               std::span<const std::uint8_t> tsquery,
                               const buffer::CancelFlag* cancel) {
  // If both operands are malformed, this order makes the tsvector's error the one reported.
  auto document = decode_tsvector_entries(tsvector, cancel);
  if (!document) return std::unexpected(std::move(document.error()));
  auto query = decode_tsquery_interruptible(tsquery, cancel);
  if (!query) return std::unexpected(std::move(query.error()));
  return Decoded{std::move(*query), std::move(*document)};
}

// `length` is the total number of stored positions and `u` the number of entries. With entries of
// 3 and 1 positions, flags 2 | 8 turn a score of 8 into 8 / 4 / 2 = 1.
SqlResult<double> normalize_rank(double score, TsEntries entries, std::uint64_t flags,
                                 CancellationPoll& poll) {
  std::uint64_t length = 0;
  for (const TsVectorEntry& e : entries) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    length += e.position_count();
  }
  const double dl = static_cast<double>(length);
  const double u = static_cast<double>(entries.size());
  // The guards here and below prevent division by zero for a vector without positions or entries.
  // Skipping a length of 1 loses nothing, since 1 + ln 1 is 1.
  if ((flags & 1) != 0 && length > 1) score /= 1.0 + std::log(dl);
  if ((flags & 2) != 0 && length != 0) score /= dl;
  if ((flags & 8) != 0 && !entries.empty()) score /= u;
  if ((flags & 16) != 0 && entries.size() >= 2) score /= 1.0 + std::log(u);
  // Works on the score as the earlier bits left it: 0 stays 0, 1 becomes 0.5 and 3 becomes 0.75.
  if ((flags & 32) != 0) score /= score + 1.0;
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  return score;
}

// Adds the share of every lexeme in the subtree to `score`. And, Or and Phrase are treated alike,
// so a phrase's distance has no effect, and a lexeme named twice in the query counts twice.
SqlResult<void> accumulate_rank_terms(const TsQueryNode& n, TsEntries entries, double& score,
                                      bool positive, CancellationPoll& poll) {
  if (auto ok = poll.step(); !ok) return ok;
  switch (n.kind) {
    case Kind::Lexeme: {
      if (!positive) return {};
      auto words = collect_lexeme_positions(entries, n.text, n.prefix, n.weights, poll);
      if (!words) return std::unexpected(std::move(words.error()));
      if (words->empty()) return {};
      double sum = 0;
      for (const std::uint16_t w : *words) {
        if (auto ok = poll.step(); !ok) return ok;
        sum += weight_of(w);
      }
      // One A and one D occurrence give (1.0 + 0.1) x (1 + ln 3), about 2.31.
      score += sum * (1.0 + std::log(1.0 + static_cast<double>(words->size())));
      return {};
    }
    case Kind::Not:
      return accumulate_rank_terms(*n.left, entries, score, !positive, poll);
    default:
      if (auto ok = accumulate_rank_terms(*n.left, entries, score, positive, poll); !ok) return ok;
      return accumulate_rank_terms(*n.right, entries, score, positive, poll);
  }
}

// Adds one list per lexeme node, even an empty one, which the caller needs to see that a term is
// missing. A Not is skipped with everything below it, so a doubly negated lexeme gives no term
// here, although accumulate_rank_terms counts it.
SqlResult<void> collect_query_terms(const TsQueryNode& n, TsEntries entries,
                                    std::vector<std::vector<std::uint16_t>>& terms,
                                    CancellationPoll& poll) {
  if (auto ok = poll.step(); !ok) return ok;
  switch (n.kind) {
    case Kind::Lexeme: {
      auto words = collect_lexeme_positions(entries, n.text, n.prefix, n.weights, poll);
      if (!words) return std::unexpected(std::move(words.error()));
      terms.push_back(std::move(*words));
      return {};
    }
    case Kind::Not:
      return {};
    default:
      if (auto ok = collect_query_terms(*n.left, entries, terms, poll); !ok) return ok;
      return collect_query_terms(*n.right, entries, terms, poll);
  }
}

// One occurrence of a query term: its index in `terms`, its position without the weight bits for
// sorting, and the full word for its weight.
struct CoverItem {
  std::uint32_t term;
  std::uint16_t position;
  std::uint16_t word;
};

// Extends a window to the right over the items in position order; whenever it holds every term, it
// is scored and shrunk from the left until a term drops out. With term 0 at 1 and 5 and term 1 at
// 6, all of weight D, the window 1 to 6 scores 0.3 / 6 = 0.05 and then 5 to 6 scores 0.2 / 2 =
// 0.1, the best.
SqlResult<double> cover_density(const std::vector<std::vector<std::uint16_t>>& terms,
                                CancellationPoll& poll) {
  std::vector<CoverItem> items;
  for (std::uint32_t t = 0; t < terms.size(); ++t) {
    for (const std::uint16_t w : terms[t]) {
      if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
      items.push_back({t, static_cast<std::uint16_t>(w & 0x3FFF), w});
    }
  }
  // A stable sort keeps items at the same position in term order, which fixes the order in which
  // weights are added and so the rounding.
  std::stable_sort(items.begin(), items.end(),
                   [](const CoverItem& a, const CoverItem& b) { return a.position < b.position; });
  std::vector<std::uint32_t> counters(terms.size(), 0);
  std::size_t covered = 0;
  std::size_t k = 0;
  double best = 0.0;
  for (std::size_t j = 0; j < items.size(); ++j) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    // `counters` holds how often each term occurs in the window from k to j, and `covered` how
    // many of them are above zero.
    if (counters[items[j].term]++ == 0) ++covered;
    while (covered == terms.size()) {
      // Each window's weights are added from its first item to its last: a running sum
      // would round differently (0.1 + 0.1 + 0.1 - 0.1 is not 0.1 + 0.1).
      double weight = 0.0;
      for (std::size_t i = k; i <= j; ++i) {
        if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
        weight += weight_of(items[i].word);
      }
      // Both ends count, so terms at one position span 1 and nothing divides by zero. Positions
      // fit in 14 bits, so the largest span, 16384, fits the type.
      const auto span = static_cast<std::uint16_t>(items[j].position - items[k].position + 1);
      best = std::max(best, weight / span);
      if (--counters[items[k].term] == 0) --covered;
      ++k;
    }
  }
  return best;
}

}  // namespace

SqlResult<Value> ts_rank_score(std::span<const std::uint8_t> tsvector,
                               std::span<const std::uint8_t> tsquery, std::uint64_t normalization,
                               const buffer::CancelFlag* cancel) {
  auto decoded = decode_both(tsvector, tsquery, cancel);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  CancellationPoll poll(cancel);
  const TsEntries entries = decoded->document.entries;
  double score = 0.0;
  if (auto ok = accumulate_rank_terms(*decoded->query, entries, score, true, poll); !ok) {
    return std::unexpected(ok.error());
  }
  auto normal = normalize_rank(score, entries, normalization, poll);
  if (!normal) return std::unexpected(std::move(normal.error()));
  return Value::real(*normal);
}

SqlResult<Value> ts_rank_cd_score(std::span<const std::uint8_t> tsvector,
                                  std::span<const std::uint8_t> tsquery,
                                  std::uint64_t normalization, const buffer::CancelFlag* cancel) {
  auto decoded = decode_both(tsvector, tsquery, cancel);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  CancellationPoll poll(cancel);
  const TsEntries entries = decoded->document.entries;
  std::vector<std::vector<std::uint16_t>> terms;
  if (auto ok = collect_query_terms(*decoded->query, entries, terms, poll); !ok) {
    return std::unexpected(ok.error());
  }
  // `terms` is empty when every lexeme lies under a Not; such a query scores 0 as well.
  const bool missing = terms.empty() || std::any_of(terms.begin(), terms.end(),
                                                    [](const auto& t) { return t.empty(); });
  if (missing) {
    if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
    return Value::real(0.0);
  }
  auto density = cover_density(terms, poll);
  if (!density) return std::unexpected(std::move(density.error()));
  auto normal = normalize_rank(*density, entries, normalization, poll);
  if (!normal) return std::unexpected(std::move(normal.error()));
  return Value::real(*normal);
}

}  // namespace keldorn::sql
