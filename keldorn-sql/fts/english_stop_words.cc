/*
 * Tells whether a word is an English stop word by binary search in a sorted list, after a cheap
 * test that needs no string comparison. That test reads a bit mask of word lengths per first
 * letter, computed from the same list at compile time, so a change to the list carries over to it.
 */
#include "keldorn-sql/fts/english_stop_words.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace keldorn::sql {

namespace {

constexpr std::array<std::string_view, 127> kStopWords = {
    "a",      "about",  "above", "after", "again",   "against",   "all",        "am",
    "an",     "and",    "any",   "are",   "as",      "at",        "be",         "because",
    "been",   "before", "being", "below", "between", "both",      "but",        "by",
    "can",    "did",    "do",    "does",  "doing",   "don",       "down",       "during",
    "each",   "few",    "for",   "from",  "further", "had",       "has",        "have",
    "having", "he",     "her",   "here",  "hers",    "herself",   "him",        "himself",
    "his",    "how",    "i",     "if",    "in",      "into",      "is",         "it",
    "its",    "itself", "just",  "me",    "more",    "most",      "my",         "myself",
    "no",     "nor",    "not",   "now",   "of",      "off",       "on",         "once",
    "only",   "or",     "other", "our",   "ours",    "ourselves", "out",        "over",
    "own",    "s",      "same",  "she",   "should",  "so",        "some",       "such",
    "t",      "than",   "that",  "the",   "their",   "theirs",    "them",       "themselves",
    "then",   "there",  "these", "they",  "this",    "those",     "through",    "to",
    "too",    "under",  "until", "up",    "very",    "was",       "we",         "were",
    "what",   "when",   "where", "which", "while",   "who",       "whom",       "why",
    "will",   "with",   "you",   "your",  "yours",   "yourself",  "yourselves",
};

// Binary search needs this order. It also catches an array size larger than the list, since the
// empty views left at the end would sort before "yourselves".
static_assert(std::is_sorted(kStopWords.begin(), kStopWords.end()));

// For each first letter, bit n set when some stop word of that letter has n bytes: most
// words that are not stop words are told apart by one table read instead of a search.
constexpr std::array<std::uint16_t, 26> kLengthsByFirstLetter = [] {
  std::array<std::uint16_t, 26> out{};
  for (std::string_view w : kStopWords) {
    out[static_cast<std::size_t>(w[0] - 'a')] |= static_cast<std::uint16_t>(1u << w.size());
  }
  return out;
}();

// A length of 16 or more would fall outside the 16-bit mask, and its word would never be found.
static_assert(std::all_of(kStopWords.begin(), kStopWords.end(), [](std::string_view w) {
  return !w.empty() && w.size() < 16 && w[0] >= 'a' && w[0] <= 'z';
}));

}  // namespace

// Expects a lower-cased word: "The" fails the first test and is no stop word. For 't' the lengths
// 1 to 7 and 10 are set, so "treasure" with 8 bytes is turned away by the mask, while "table" with
// 5 passes it and is rejected by the search.
bool is_stop_word(std::string_view word) {
  if (word.empty() || word.size() >= 16 || word[0] < 'a' || word[0] > 'z') return false;
  if ((kLengthsByFirstLetter[static_cast<std::size_t>(word[0] - 'a')] >> word.size() & 1u) == 0) {
    return false;
  }
  return std::binary_search(kStopWords.begin(), kStopWords.end(), word);
}

}  // namespace keldorn::sql
