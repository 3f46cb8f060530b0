#include "keldorn-mem/engine/keyword_stage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>

#include "keldorn-base/ascii.h"
#include "keldorn-crypto/secure_memory.h"
#include "keldorn-mem/engine/chunked_work.h"
#include "keldorn-mem/engine/text_words.h"
#include "keldorn-mem/engine/wipe.h"

namespace keldorn::mem {

namespace {

constexpr std::uint64_t kWordsPerPoll = 64;
// Up to this many ASCII terms a word is compared with each in turn, which costs less than
// hashing it.
constexpr std::size_t kTermsComparedInTurn = 8;

// Texts are split into chunks of this many, each counted on a thread of the pool when
// there are enough of them to be worth the hand-over.
constexpr std::size_t kTextsPerChunk = 256;

struct TermCount {
  std::size_t term = 0;
  std::uint64_t count = 0;
};

// One candidate's matches, a stretch of its chunk's list in order of first occurrence,
// and its number of words.
struct DocumentMatches {
  std::size_t first = 0;
  std::size_t size = 0;
  float length = 0.0f;
};

// The matches of a chunk's candidates, one after another, so that no candidate allocates.
struct ChunkMatches {
  std::vector<TermCount> counts;

  std::span<TermCount> of(const DocumentMatches& document) {
    return std::span<TermCount>(counts).subspan(document.first, document.size);
  }
};

// One more occurrence of the term in the candidate whose matches begin at `first`.
void add_match(std::vector<TermCount>& counts, std::size_t first, std::size_t term) {
  for (std::size_t i = first; i < counts.size(); ++i) {
    if (counts[i].term == term) {
      ++counts[i].count;
      return;
    }
  }
  counts.push_back({term, 1});
}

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

// Counts the terms of texts[begin, end) into their documents and the chunk's list; false
// when the flag was found set.
bool count_terms(std::span<const std::string_view> texts, std::size_t begin, std::size_t end,
                 const KeywordTerms& terms, CancelFlag flag, std::span<DocumentMatches> documents,
                 ChunkMatches& chunk) {
  TextWords words;
  for (std::size_t d = begin; d < end; ++d) {
    if (cancel_requested(flag)) return false;
    DocumentMatches& document = documents[d];
    document.first = chunk.counts.size();
    std::uint64_t word_count = 0;
    const bool complete = words.for_each_word_as_is(
        texts[d], [&](std::string_view word, bool lowered, std::uint64_t index) {
          if (index % kWordsPerPoll == 0 && cancel_requested(flag)) return false;
          // An ASCII word is matched as it stands, so no lower-cased copy of it exists.
          if (auto term = lowered ? terms.find(word) : terms.find_ascii_folded(word)) {
            add_match(chunk.counts, document.first, *term);
          }
          ++word_count;
          return true;
        });
    if (!complete) return false;
    document.size = chunk.counts.size() - document.first;
    document.length = static_cast<float>(word_count);
  }
  return true;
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

Interruptible<void> bm25_scores(std::span<const std::string_view> texts, const KeywordTerms& terms,
                                std::span<float> scores, CancelFlag flag) {
  if (texts.empty() || terms.empty()) return {};
  const std::size_t n_texts = texts.size();
  std::vector<DocumentMatches> documents(n_texts);
  const std::size_t chunks = chunk_count(n_texts, kTextsPerChunk);
  std::vector<ChunkMatches> matches(chunks);
  std::atomic<bool> stopped{false};
  const auto count_chunk = [&](std::size_t c) {
    const std::size_t end = std::min(n_texts, (c + 1) * kTextsPerChunk);
    if (!count_terms(texts, c * kTextsPerChunk, end, terms, flag, documents, matches[c])) {
      stopped.store(true, std::memory_order_relaxed);
    }
  };
  // The chunks share nothing but the terms and the flag, which they only read.
  for_each_chunk(chunks, count_chunk);
  if (stopped.load(std::memory_order_relaxed)) return std::unexpected(Interrupted{});

  // The lengths are summed in candidate order, as the f32 total depends on the order.
  std::vector<std::uint64_t> containing(terms.terms().size(), 0);
  float total_length = 0.0f;
  for (std::size_t d = 0; d < n_texts; ++d) {
    const DocumentMatches& document = documents[d];
    total_length += document.length;
    for (const TermCount& match : matches[d / kTextsPerChunk].of(document))
      ++containing[match.term];
  }

  const float n = static_cast<float>(n_texts);
  const float average_length = std::max(total_length / n, 1.0f);
  std::vector<float> idf(terms.terms().size());
  for (std::size_t t = 0; t < idf.size(); ++t) {
    if (cancel_requested(flag)) return std::unexpected(Interrupted{});
    const float df = static_cast<float>(containing[t]);
    idf[t] = std::log(((n - df) + 0.5f) / (df + 0.5f) + 1.0f);
  }

  for (std::size_t d = 0; d < n_texts; ++d) {
    if (cancel_requested(flag)) return std::unexpected(Interrupted{});
    const DocumentMatches& document = documents[d];
    std::span<TermCount> counts = matches[d / kTextsPerChunk].of(document);
    // Terms in term-list order, so the f32 sum does not depend on the text's order.
    std::sort(counts.begin(), counts.end(),
              [](const TermCount& a, const TermCount& b) { return a.term < b.term; });
    const float length_norm = ((document.length * 0.75f) / average_length) + 0.25f;
    float score = 0.0f;
    for (const TermCount& match : counts) {
      const float tf = static_cast<float>(match.count);
      score += (idf[match.term] * (tf * 2.2f)) / (length_norm * 1.2f + tf);
    }
    scores[d] = score;
  }
  return {};
}

}  // namespace keldorn::mem
