#include "keldorn-mem/engine/keyword_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "keldorn-base/ascii.h"
#include "keldorn-mem/engine/text_words.h"
#include "keldorn-mem/engine/wipe.h"

namespace keldorn::mem {

namespace {

constexpr std::uint64_t kWordsPerPoll = 64;

// One candidate's matches: (term index, occurrences), in order of first occurrence.
struct TermCounts {
  std::vector<std::pair<std::size_t, std::uint64_t>> counts;
  float length = 0.0f;

  void add(std::size_t term) {
    for (auto& [index, count] : counts) {
      if (index == term) {
        ++count;
        return;
      }
    }
    counts.emplace_back(term, 1);
  }
};

// The byte order of the term against the word lower-cased: negative when the term comes
// first, 0 when they are equal.
int compare_to_folded(std::string_view term, std::string_view word) {
  const std::size_t n = std::min(term.size(), word.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto t = static_cast<unsigned char>(term[i]);
    const auto w = static_cast<unsigned char>(base::ascii_lower(word[i]));
    if (t != w) return t < w ? -1 : 1;
  }
  return term.size() < word.size() ? -1 : term.size() > word.size() ? 1 : 0;
}

}  // namespace

KeywordTerms& KeywordTerms::operator=(KeywordTerms&& other) noexcept {
  if (this != &other) {
    wipe();
    terms_ = std::move(other.terms_);
  }
  return *this;
}

KeywordTerms::~KeywordTerms() {
  wipe();
}

void KeywordTerms::wipe() {
  for (std::string& term : terms_) wipe_string(term);
  terms_.clear();
}

std::optional<std::size_t> KeywordTerms::find(std::string_view word) const {
  auto it = std::lower_bound(terms_.begin(), terms_.end(), word,
                             [](const std::string& term, std::string_view w) { return term < w; });
  if (it == terms_.end() || *it != word) return std::nullopt;
  return static_cast<std::size_t>(it - terms_.begin());
}

std::optional<std::size_t> KeywordTerms::find_ascii_folded(std::string_view word) const {
  auto it = std::lower_bound(
      terms_.begin(), terms_.end(), word,
      [](const std::string& term, std::string_view w) { return compare_to_folded(term, w) < 0; });
  if (it == terms_.end() || compare_to_folded(*it, word) != 0) return std::nullopt;
  return static_cast<std::size_t>(it - terms_.begin());
}

KeywordTerms keyword_terms(std::optional<std::string_view> query) {
  if (!query) return {};
  std::vector<std::string> terms;
  TextWords words;
  words.for_each_word(*query, [&](std::string_view word, std::uint64_t) {
    terms.emplace_back(word);
    return true;
  });
  std::sort(terms.begin(), terms.end());
  // Removed copies are wiped before they go.
  auto last = std::unique(terms.begin(), terms.end());
  for (auto it = last; it != terms.end(); ++it) wipe_string(*it);
  terms.erase(last, terms.end());
  return KeywordTerms(std::move(terms));
}

Interruptible<void> bm25_scores(std::span<const std::string_view> texts, const KeywordTerms& terms,
                                std::span<float> scores, CancelFlag flag) {
  if (texts.empty() || terms.empty()) return {};
  TextWords words;
  std::vector<TermCounts> documents(texts.size());
  std::vector<std::uint64_t> containing(terms.terms().size(), 0);
  float total_length = 0.0f;
  for (std::size_t d = 0; d < texts.size(); ++d) {
    if (cancel_requested(flag)) return std::unexpected(Interrupted{});
    TermCounts& document = documents[d];
    std::uint64_t word_count = 0;
    const bool complete = words.for_each_word_as_is(
        texts[d], [&](std::string_view word, bool lowered, std::uint64_t index) {
          if (index % kWordsPerPoll == 0 && cancel_requested(flag)) return false;
          // An ASCII word is matched as it stands, so no lower-cased copy of it exists.
          if (auto term = lowered ? terms.find(word) : terms.find_ascii_folded(word)) {
            document.add(*term);
          }
          ++word_count;
          return true;
        });
    if (!complete) return std::unexpected(Interrupted{});
    document.length = static_cast<float>(word_count);
    total_length += document.length;
    for (const auto& match : document.counts) ++containing[match.first];
  }

  const float n = static_cast<float>(texts.size());
  const float average_length = std::max(total_length / n, 1.0f);
  std::vector<float> idf(terms.terms().size());
  for (std::size_t t = 0; t < idf.size(); ++t) {
    if (cancel_requested(flag)) return std::unexpected(Interrupted{});
    const float df = static_cast<float>(containing[t]);
    idf[t] = std::log(((n - df) + 0.5f) / (df + 0.5f) + 1.0f);
  }

  for (std::size_t d = 0; d < texts.size(); ++d) {
    if (cancel_requested(flag)) return std::unexpected(Interrupted{});
    TermCounts& document = documents[d];
    // Terms in term-list order, so the f32 sum does not depend on the text's order.
    std::sort(document.counts.begin(), document.counts.end());
    const float length_norm = ((document.length * 0.75f) / average_length) + 0.25f;
    float score = 0.0f;
    for (const auto& [index, count] : document.counts) {
      const float tf = static_cast<float>(count);
      score += (idf[index] * (tf * 2.2f)) / (length_norm * 1.2f + tf);
    }
    scores[d] = score;
  }
  return {};
}

}  // namespace keldorn::mem
