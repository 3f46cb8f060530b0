#include "keldorn-sql/fts/english_stemmer.h"

#include <libstemmer.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace keldorn::sql {

namespace {

class ThreadStemmer {
 public:
  ThreadStemmer()
      : stemmer_(sb_stemmer_new("english", "UTF_8")), slots_(kSets * kWays), recent_(kSets, 0) {}
  ~ThreadStemmer() { sb_stemmer_delete(stemmer_); }
  ThreadStemmer(const ThreadStemmer&) = delete;
  ThreadStemmer& operator=(const ThreadStemmer&) = delete;

  std::string_view stem(std::string_view word) {
    if (word.size() > kMaxCachedBytes) {
      if (!stem_uncached(word, long_stem_)) return word;
      return long_stem_;
    }
    const std::size_t set = std::hash<std::string_view>{}(word) % kSets;
    Slot* ways = &slots_[set * kWays];
    for (std::uint8_t w = 0; w < kWays; ++w) {
      if (ways[w].used && ways[w].word == word) {
        recent_[set] = w;
        return ways[w].stem;
      }
    }
    // The way used less lately takes the word.
    const auto victim = static_cast<std::uint8_t>(1 - recent_[set]);
    Slot& slot = ways[victim];
    if (!stem_uncached(word, slot.stem)) {
      slot.used = false;
      return word;
    }
    slot.word.assign(word);
    slot.used = true;
    recent_[set] = victim;
    return slot.stem;
  }

 private:
  // Text repeats its words (a few thousand make up most of any corpus) and a stem
  // costs many times a probe, so the last two words seen in each set keep their stems.
  // The stem depends on the word alone, so a hit answers what libstemmer would.
  static constexpr std::size_t kSets = 2048;
  static constexpr std::size_t kWays = 2;  // the victim is the way not used last
  static constexpr std::size_t kMaxCachedBytes = 32;

  struct Slot {
    std::string word;
    std::string stem;
    bool used = false;
  };

  // False when libstemmer cannot allocate; the word then stays as it is.
  bool stem_uncached(std::string_view word, std::string& out) {
    if (stemmer_ == nullptr) return false;
    const sb_symbol* stemmed = sb_stemmer_stem(
        stemmer_, reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
    if (stemmed == nullptr) return false;
    out.assign(reinterpret_cast<const char*>(stemmed),
               static_cast<std::size_t>(sb_stemmer_length(stemmer_)));
    return true;
  }

  sb_stemmer* stemmer_;
  std::vector<Slot> slots_;
  // Per set, the way that answered last.
  std::vector<std::uint8_t> recent_;
  std::string long_stem_;
};

}  // namespace

std::string_view english_stem_view(std::string_view word) {
  thread_local ThreadStemmer stemmer;
  return stemmer.stem(word);
}

std::string english_stem(std::string_view word) {
  return std::string(english_stem_view(word));
}

}  // namespace keldorn::sql
