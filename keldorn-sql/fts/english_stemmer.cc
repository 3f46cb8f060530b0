#include "keldorn-sql/fts/english_stemmer.h"

#include <libstemmer.h>

#include <functional>
#include <optional>
#include <vector>

namespace keldorn::sql {

namespace {

class ThreadStemmer {
 public:
  ThreadStemmer() : stemmer_(sb_stemmer_new("english", "UTF_8")), slots_(kSlots) {}
  ~ThreadStemmer() { sb_stemmer_delete(stemmer_); }
  ThreadStemmer(const ThreadStemmer&) = delete;
  ThreadStemmer& operator=(const ThreadStemmer&) = delete;

  std::string stem(std::string_view word) {
    if (word.size() > kMaxCachedBytes) return stem_uncached(word).value_or(std::string(word));
    Slot& slot = slots_[std::hash<std::string_view>{}(word) % kSlots];
    if (slot.used && slot.word == word) return slot.stem;
    auto stemmed = stem_uncached(word);
    if (!stemmed) return std::string(word);
    slot.word.assign(word);
    slot.stem = std::move(*stemmed);
    slot.used = true;
    return slot.stem;
  }

 private:
  // Text repeats its words (a few thousand make up most of any corpus) and a stem
  // costs many times a probe, so the last word seen in each slot keeps its stem. The
  // stem depends on the word alone, so a hit answers what libstemmer would.
  static constexpr std::size_t kSlots = 4096;
  static constexpr std::size_t kMaxCachedBytes = 32;

  struct Slot {
    std::string word;
    std::string stem;
    bool used = false;
  };

  // None when libstemmer cannot allocate; the word then stays as it is.
  std::optional<std::string> stem_uncached(std::string_view word) {
    if (stemmer_ == nullptr) return std::nullopt;
    const sb_symbol* out = sb_stemmer_stem(
        stemmer_, reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
    if (out == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out),
                       static_cast<std::size_t>(sb_stemmer_length(stemmer_)));
  }

  sb_stemmer* stemmer_;
  std::vector<Slot> slots_;
};

}  // namespace

std::string english_stem(std::string_view word) {
  thread_local ThreadStemmer stemmer;
  return stemmer.stem(word);
}

}  // namespace keldorn::sql
