/*
 * Scores hits greedily while carrying a running maximum of each hit's similarity to the picks, so
 * a round needs one cosine per unselected hit instead of one per pick and hit. mmr_select takes
 * mmr_cosine against the query first, then against the first pick, then against each later pick
 * except the last. An interruption at any step returns at once and discards the partial selection.
 */
#include "keldorn-mem/ranking/mmr_selection.h"

#include <algorithm>
#include <cmath>

namespace keldorn::mem {

namespace {

constexpr std::size_t kComponentsPerPoll = 1024;

}  // namespace

Interruptible<double> mmr_cosine(std::span<const float> a, std::span<const float> b,
                                 CancelFlag flag) {
  // Components past the shorter span count in neither the dot product nor the norms. With an empty
  // span the loop never runs, so the result is 0.0 and the flag is not read.
  const std::size_t n = std::min(a.size(), b.size());
  double dot = 0.0;
  double squares_a = 0.0;
  double squares_b = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % kComponentsPerPoll == 0 && cancel_requested(flag))
      return std::unexpected(Interrupted{});
    const double x = a[i];
    const double y = b[i];
    dot += x * y;
    squares_a += x * x;
    squares_b += y * y;
  }
  const double denominator = std::sqrt(squares_b) * std::sqrt(squares_a);
  if (denominator == 0.0) return 0.0;
  return dot / denominator;
}

Interruptible<std::vector<std::size_t>> mmr_select(std::span<const float> query,
                                                   std::span<const std::vector<float>> vectors,
                                                   std::uint64_t count, float lambda,
                                                   CancelFlag flag) {
  std::vector<std::size_t> selection;
  if (vectors.empty() || count == 0) return selection;
  std::vector<double> relevance(vectors.size());
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    auto cosine = mmr_cosine(query, vectors[i], flag);
    if (!cosine) return std::unexpected(cosine.error());
    relevance[i] = *cosine;
  }
  std::size_t first = 0;
  for (std::size_t i = 1; i < vectors.size(); ++i) {
    if (relevance[i] > relevance[first]) first = i;
  }
  std::vector<bool> selected(vectors.size(), false);
  selected[first] = true;
  selection.push_back(first);
  // The minimum is taken in 64 bits before narrowing, so a huge count cannot be truncated. Both
  // operands are at least 1 here.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(vectors.size(), count));
  if (n == 1) return selection;

  std::vector<double> max_similarity(vectors.size());
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    auto cosine = mmr_cosine(vectors[i], vectors[first], flag);
    if (!cosine) return std::unexpected(cosine.error());
    max_similarity[i] = *cosine;
  }
  const double weight = static_cast<double>(lambda);
  const double diversity = 1.0 - weight;
  while (selection.size() < n) {
    if (cancel_requested(flag)) return std::unexpected(Interrupted{});
    std::size_t pick = vectors.size();
    double best = 0.0;
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      if (selected[i]) continue;
      // With lambda 0.5, relevance 0.9 and similarity 0.9 score 0.0, while 0.7 and 0.1 score 0.3,
      // so the less relevant but more distinct hit wins.
      const double score = weight * relevance[i] - diversity * max_similarity[i];
      // The size serves as "no pick yet": the first unselected hit is taken whatever its score, so
      // negative scores can win although best starts at 0.0.
      if (pick == vectors.size() || score > best) {
        pick = i;
        best = score;
      }
    }
    // selection.size() < n <= vectors.size(), so an unselected hit remains.
    selected[pick] = true;
    selection.push_back(pick);
    // No later round would read the similarities, so the last pick skips their update.
    if (selection.size() == n) break;
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      if (selected[i]) continue;
      auto cosine = mmr_cosine(vectors[i], vectors[pick], flag);
      if (!cosine) return std::unexpected(cosine.error());
      // std::fmax returns the other operand when one is NaN, so a NaN cosine does not erase a
      // maximum already found.
      max_similarity[i] = std::fmax(max_similarity[i], *cosine);
    }
  }
  return selection;
}

}  // namespace keldorn::mem
