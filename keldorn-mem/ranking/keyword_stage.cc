#include "keldorn-mem/ranking/keyword_stage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>

#include "keldorn-base/ascii.h"
#include "keldorn-crypto/secure_memory.h"
#include "keldorn-mem/ranking/text_words.h"
#include "keldorn-mem/records/chunked_work.h"
#include "keldorn-mem/records/wipe.h"

namespace keldorn::mem {

namespace {

constexpr std::uint64_t kWordsPerPoll = 64;
// Up to this many ASCII terms a word is compared with each in turn, which costs less than
// hashing it.
constexpr std::size_t kTermsComparedInTurn = 8;

// Texts are split into chunks of this many, each counted on a thread of the pool when
// there are enough of them to be worth the hand-over.
constexpr std::size_t kTextsPerChunk = 256;

// Whether the term equals the ASCII word lower-cased.
bool equals_folded(std::string_view term, std::string_view word) {
  if (term.size() != word.size()) return false;
  for (std::size_t i = 0; i < term.size(); ++i) {
    if (term[i] != base::ascii_lower(word[i])) return false;
  }
  return true;
}

// FNV-1a over the bytes lower-cased: an ASCII word and its lower-cased term hash alike.
// The fold sets bit 5 of the letters A-Z without a branch.
std::uint64_t folded_hash(std::string_view word) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : word) {
    const auto b = static_cast<unsigned char>(c);
    h ^= b | (static_cast<unsigned>(static_cast<unsigned>(b) - 'A' < 26u) << 5);
    h *= 1099511628211ull;
  }
  return h;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

KeywordTerms::KeywordTerms(std::vector<std::string> sorted_unique)
    : terms_(std::move(sorted_unique)) {
  for (std::size_t t = 0; t < terms_.size(); ++t) {
    // A term outside ASCII is the lower-cased form of no ASCII word.
    if (!is_ascii(terms_[t]) || terms_[t].empty()) continue;
    ascii_terms_.push_back(static_cast<std::uint32_t>(t));
    const auto last = static_cast<unsigned char>(terms_[t].back());
    ascii_last_bytes_[last >> 6] |= std::uint64_t{1} << (last & 63);
  }
  if (ascii_terms_.size() <= kTermsComparedInTurn) return;
  std::size_t size = 4;
  while (size < 4 * ascii_terms_.size()) size *= 2;
  ascii_slots_.assign(size, AsciiSlot{});
  for (const std::uint32_t t : ascii_terms_) {
    const std::uint64_t hash = folded_hash(terms_[t]);
    std::size_t at = hash & (size - 1);
    while (ascii_slots_[at].term != 0) at = (at + 1) & (size - 1);
    ascii_slots_[at] = AsciiSlot{hash, t + 1};
  }
}

KeywordTerms& KeywordTerms::operator=(KeywordTerms&& other) noexcept {
  if (this != &other) {
    wipe();
    terms_ = std::move(other.terms_);
    ascii_terms_ = std::move(other.ascii_terms_);
    ascii_slots_ = std::move(other.ascii_slots_);
    ascii_last_bytes_ = other.ascii_last_bytes_;
  }
  return *this;
}

KeywordTerms::~KeywordTerms() {
  wipe();
}

void KeywordTerms::wipe() {
  for (std::string& term : terms_) wipe_string(term);
  terms_.clear();
  ascii_terms_.clear();
  // The terms' last bytes.
  crypto::secure_wipe(ascii_last_bytes_.data(), sizeof ascii_last_bytes_);
  // The slots hold the terms' hashes, from which a short term can be found again.
  crypto::secure_wipe(ascii_slots_.data(), ascii_slots_.size() * sizeof(AsciiSlot));
  ascii_slots_.clear();
}

std::optional<std::size_t> KeywordTerms::find(std::string_view word) const {
  auto it = std::lower_bound(terms_.begin(), terms_.end(), word,
                             [](const std::string& term, std::string_view w) { return term < w; });
  if (it == terms_.end() || *it != word) return std::nullopt;
  return static_cast<std::size_t>(it - terms_.begin());
}

std::optional<std::size_t> KeywordTerms::find_ascii_folded_among(std::string_view word) const {
  if (ascii_slots_.empty()) {
    for (const std::uint32_t t : ascii_terms_) {
      if (equals_folded(terms_[t], word)) return t;
    }
    return std::nullopt;
  }
  const std::size_t mask = ascii_slots_.size() - 1;
  const std::uint64_t hash = folded_hash(word);
  for (std::size_t at = hash & mask; ascii_slots_[at].term != 0; at = (at + 1) & mask) {
    const AsciiSlot& slot = ascii_slots_[at];
    if (slot.hash == hash && equals_folded(terms_[slot.term - 1], word)) return slot.term - 1;
  }
  return std::nullopt;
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

KeywordCounts::KeywordCounts(const KeywordTerms& terms, std::size_t candidates,
                             std::size_t per_chunk)
    : terms_(terms),
      per_chunk_(std::max<std::size_t>(per_chunk, 1)),
      candidates_(candidates),
      chunks_(chunk_count(candidates, per_chunk_)) {}

bool KeywordCounts::count(std::size_t d, std::string_view text, TextWords& words, CancelFlag flag) {
  if (cancel_requested(flag)) return false;
  std::vector<TermCount>& counts = chunks_[d / per_chunk_];
  Candidate& candidate = candidates_[d];
  const std::size_t first = counts.size();
  // Inlined into each word loop of the reader. Of an ASCII text's words it is shown only
  // those that may be terms, by their last byte, and every 64th, where it polls the flag.
  const std::optional<std::uint64_t> word_count = words.count_words_as_is(
      text, terms_.ascii_last_bytes(),
      [&](std::string_view word, bool lowered, std::uint64_t index) __attribute__((always_inline)) {
        if (index % kWordsPerPoll == 0 && cancel_requested(flag)) return false;
        // An ASCII word is matched as it stands, so no lower-cased copy of it exists.
        if (auto term = lowered ? terms_.find(word) : terms_.find_ascii_folded(word)) {
          for (std::size_t i = first;; ++i) {
            if (i == counts.size()) {
              counts.push_back({*term, 1});
              break;
            }
            if (counts[i].term == *term) {
              ++counts[i].count;
              break;
            }
          }
        }
        return true;
      });
  if (!word_count) return false;
  candidate = Candidate{first, counts.size() - first, static_cast<float>(*word_count), true};
  return true;
}

Interruptible<void> KeywordCounts::score(std::span<float> scores, CancelFlag flag) {
  // The lengths are summed in candidate order, as the f32 total depends on the order.
  std::vector<std::uint64_t> containing(terms_.terms().size(), 0);
  float total_length = 0.0f;
  std::size_t counted = 0;
  for (std::size_t d = 0; d < candidates_.size(); ++d) {
    const Candidate& candidate = candidates_[d];
    if (!candidate.counted) continue;
    ++counted;
    total_length += candidate.length;
    const std::vector<TermCount>& counts = chunks_[d / per_chunk_];
    for (std::size_t i = candidate.first; i < candidate.first + candidate.size; ++i) {
      ++containing[counts[i].term];
    }
  }
  if (counted == 0) return {};

  const float n = static_cast<float>(counted);
  const float average_length = std::max(total_length / n, 1.0f);
  std::vector<float> idf(terms_.terms().size());
  for (std::size_t t = 0; t < idf.size(); ++t) {
    if (cancel_requested(flag)) return std::unexpected(Interrupted{});
    const float df = static_cast<float>(containing[t]);
    idf[t] = std::log(((n - df) + 0.5f) / (df + 0.5f) + 1.0f);
  }

  std::size_t at = 0;
  for (std::size_t d = 0; d < candidates_.size(); ++d) {
    const Candidate& candidate = candidates_[d];
    if (!candidate.counted) continue;
    if (cancel_requested(flag)) return std::unexpected(Interrupted{});
    const auto counts =
        std::span<TermCount>(chunks_[d / per_chunk_]).subspan(candidate.first, candidate.size);
    // Terms in term-list order, so the f32 sum does not depend on the text's order.
    std::sort(counts.begin(), counts.end(),
              [](const TermCount& a, const TermCount& b) { return a.term < b.term; });
    const float length_norm = ((candidate.length * 0.75f) / average_length) + 0.25f;
    float score = 0.0f;
    for (const TermCount& match : counts) {
      const float tf = static_cast<float>(match.count);
      score += (idf[match.term] * (tf * 2.2f)) / (length_norm * 1.2f + tf);
    }
    scores[at++] = score;
  }
  return {};
}

Interruptible<void> bm25_scores(std::span<const std::string_view> texts, const KeywordTerms& terms,
                                std::span<float> scores, CancelFlag flag) {
  if (texts.empty() || terms.empty()) return {};
  KeywordCounts counts(terms, texts.size(), kTextsPerChunk);
  std::atomic<bool> stopped{false};
  const auto count_chunk = [&](std::size_t c) {
    const std::size_t end = std::min(texts.size(), (c + 1) * kTextsPerChunk);
    TextWords words;
    for (std::size_t d = c * kTextsPerChunk; d < end; ++d) {
      if (!counts.count(d, texts[d], words, flag)) {
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
    }
  };
  for_each_chunk(chunk_count(texts.size(), kTextsPerChunk), count_chunk);
  if (stopped.load(std::memory_order_relaxed)) return std::unexpected(Interrupted{});
  return counts.score(scores, flag);
}

}  // namespace keldorn::mem
