// The keyword stage of recall: BM25 (k1 1.2, b 0.75) of every candidate's text for the
// words of the query, the candidate pool being the whole corpus (its size, document
// frequencies and average length). Terms are the query's lower-cased words, sorted by
// bytes, each once; they wipe themselves when released, as does every lower-cased word
// of a candidate once it has been looked up. A pool of many texts has their words counted
// in chunks on the process's task pool, the calling thread among them; every sum runs in
// candidate order on the calling thread, so the scores do not depend on the split. The
// cancellation flag is only read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-mem/fusion/interrupted.h"
#include "keldorn-mem/models/embedder.h"

namespace keldorn::mem {

class TextWords;

class KeywordTerms {
 public:
  KeywordTerms() = default;
  explicit KeywordTerms(std::vector<std::string> sorted_unique);
  KeywordTerms(KeywordTerms&&) noexcept = default;
  KeywordTerms& operator=(KeywordTerms&& other) noexcept;
  KeywordTerms(const KeywordTerms&) = delete;
  KeywordTerms& operator=(const KeywordTerms&) = delete;
  ~KeywordTerms();

  std::span<const std::string> terms() const { return terms_; }
  // Bit b of word b / 64: some ASCII term ends in byte b.
  const std::array<std::uint64_t, 2>& ascii_last_bytes() const { return ascii_last_bytes_; }
  bool empty() const { return terms_.empty(); }
  // The term's index, or nothing.
  std::optional<std::size_t> find(std::string_view word) const;
  // The index of the term equal to the ASCII word lower-cased, or nothing; the word is
  // compared as it stands, without a lower-cased copy.
  std::optional<std::size_t> find_ascii_folded(std::string_view word) const {
    if (word.empty()) return std::nullopt;
    // An ASCII term's last byte is below 0x80, so a word's last byte that is not never
    // reads past the bits.
    const auto last = static_cast<unsigned char>(base::ascii_lower(word.back()));
    if (last >= 0x80 || ((ascii_last_bytes_[last >> 6] >> (last & 63)) & 1) == 0) {
      return std::nullopt;
    }
    return find_ascii_folded_among(word);
  }

 private:
  // find_ascii_folded past the test of the last byte.
  std::optional<std::size_t> find_ascii_folded_among(std::string_view word) const;
  void wipe();
  std::vector<std::string> terms_;
  // The terms that are ASCII, the only ones an ASCII word can equal: a word whose last
  // byte, lower-cased, ends none of them is refused at once; otherwise a few are
  // compared in turn, length first, and past that, open addressing over their folded
  // hashes, at least four slots a term and a power of two.
  struct AsciiSlot {
    std::uint64_t hash = 0;
    std::uint32_t term = 0;  // index + 1; 0 for an empty slot
  };
  std::vector<std::uint32_t> ascii_terms_;
  std::vector<AsciiSlot> ascii_slots_;
  std::array<std::uint64_t, 2> ascii_last_bytes_{};  // bit b: some ASCII term ends in b
};

// The terms of the query text; none without a text or without a word in it.
KeywordTerms keyword_terms(std::optional<std::string_view> query);

// The term counts of many candidates' texts, counted in chunks of consecutive candidates on
// whatever threads run the chunks, then scored in candidate order on one thread, the pool
// being the candidates counted. The candidates of a chunk are counted by one thread, in
// candidate order; chunks share nothing but the terms, which they only read.
class KeywordCounts {
 public:
  // Room for `candidates` candidates in chunks of `per_chunk` (at least 1).
  KeywordCounts(const KeywordTerms& terms, std::size_t candidates, std::size_t per_chunk);

  // Counts the terms of candidate d's text; false when the flag was found set, polled
  // before the candidate and at its words 0, 64, 128, ….
  bool count(std::size_t d, std::string_view text, TextWords& words, CancelFlag flag);

  // Writes the BM25 score of each candidate counted, in candidate order, into `scores`
  // (one for each); the flag is polled before every term and every score.
  Interruptible<void> score(std::span<float> scores, CancelFlag flag);

 private:
  // One candidate's matches, a stretch of its chunk's list in order of first occurrence,
  // and its number of words.
  struct Candidate {
    std::size_t first = 0;
    std::size_t size = 0;
    float length = 0.0f;
    bool counted = false;
  };
  struct TermCount {
    std::size_t term = 0;
    std::uint64_t count = 0;
  };

  const KeywordTerms& terms_;
  std::size_t per_chunk_;
  std::vector<Candidate> candidates_;
  // The matches of each chunk's candidates, one after another, so that no candidate
  // allocates.
  std::vector<std::vector<TermCount>> chunks_;
};

// Writes each text's BM25 score into `scores` (same length as `texts`); with no texts or
// no terms nothing is written. The flag is polled before every candidate, at its words
// 0, 64, 128, …, and before every term and every score.
Interruptible<void> bm25_scores(std::span<const std::string_view> texts, const KeywordTerms& terms,
                                std::span<float> scores, CancelFlag flag);

}  // namespace keldorn::mem
