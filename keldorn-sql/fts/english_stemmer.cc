#include "keldorn-sql/fts/english_stemmer.h"

#include <libstemmer.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "keldorn-base/short_hash.h"
#include "keldorn-sql/fts/english_stop_words.h"

namespace keldorn::sql {

namespace {

class ThreadStemmer {
 public:
  ThreadStemmer() : stemmer_(sb_stemmer_new("english", "UTF_8")), table_(kSlots, kEmpty) {
    entries_.reserve(kMaxEntries);
  }
  ~ThreadStemmer() { sb_stemmer_delete(stemmer_); }
  ThreadStemmer(const ThreadStemmer&) = delete;
  ThreadStemmer& operator=(const ThreadStemmer&) = delete;

  std::string_view stem(std::string_view word) {
    if (word.size() > kMaxCachedBytes) return stem_long(word);
    const Entry& entry = lookup(word);
    return {bytes_.data() + entry.at + entry.word_size, entry.stem_size};
  }

  std::optional<std::string_view> lexeme(std::string_view word) {
    if (word.size() > kMaxCachedBytes) {
      if (is_stop_word(word)) return std::nullopt;
      return stem_long(word);
    }
    const Entry& entry = lookup(word);
    if (entry.stop) return std::nullopt;
    return std::string_view(bytes_.data() + entry.at + entry.word_size, entry.stem_size);
  }

 private:
  // Text repeats its words (a few thousand make up most of any corpus) and a stem costs
  // many times a probe, so the words met lately keep their stems and whether they are
  // stop words. Both depend on the word alone, so a hit answers what libstemmer and the
  // stop-word table would. When the table is full it starts again empty.
  static constexpr std::size_t kMaxEntries = 16384;
  static constexpr std::size_t kSlots = 2 * kMaxEntries;  // at most half full
  static constexpr std::size_t kMaxCachedBytes = 32;
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

  struct Entry {
    std::uint64_t hash;
    std::uint32_t at;  // the word's bytes in bytes_, then the stem's
    std::uint8_t word_size;
    bool stop;
    std::uint16_t stem_size;
  };

  const Entry& lookup(std::string_view word) {
    const std::uint64_t hash = base::short_hash(word.data(), word.size());
    std::size_t at = hash & (kSlots - 1);
    for (; table_[at] != kEmpty; at = (at + 1) & (kSlots - 1)) {
      const Entry& entry = entries_[table_[at]];
      if (entry.hash == hash && entry.word_size == word.size() &&
          std::memcmp(bytes_.data() + entry.at, word.data(), word.size()) == 0) {
        return entry;
      }
    }
    if (entries_.size() == kMaxEntries) {
      entries_.clear();
      bytes_.clear();
      std::fill(table_.begin(), table_.end(), kEmpty);
      at = hash & (kSlots - 1);
    }
    Entry entry{hash, static_cast<std::uint32_t>(bytes_.size()),
                static_cast<std::uint8_t>(word.size()), is_stop_word(word), 0};
    bytes_.append(word);
    // A stem libstemmer cannot give (it cannot allocate) leaves the word as it is, and is
    // not kept: the word's next occurrence asks libstemmer again.
    const bool stemmed = stem_uncached(word, bytes_);
    if (!stemmed) bytes_.append(word);
    entry.stem_size = static_cast<std::uint16_t>(bytes_.size() - entry.at - entry.word_size);
    if (stemmed) table_[at] = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(entry);
    return entries_.back();
  }

  std::string_view stem_long(std::string_view word) {
    long_stem_.clear();
    if (!stem_uncached(word, long_stem_)) return word;
    return long_stem_;
  }

  // Appends the stem to `out`; false when libstemmer cannot allocate.
  bool stem_uncached(std::string_view word, std::string& out) {
    if (stemmer_ == nullptr) return false;
    const sb_symbol* stemmed = sb_stemmer_stem(
        stemmer_, reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
    if (stemmed == nullptr) return false;
    out.append(reinterpret_cast<const char*>(stemmed),
               static_cast<std::size_t>(sb_stemmer_length(stemmer_)));
    return true;
  }

  sb_stemmer* stemmer_;
  std::vector<std::uint32_t> table_;
  std::vector<Entry> entries_;
  std::string bytes_;
  std::string long_stem_;
};

ThreadStemmer& thread_stemmer() {
  thread_local ThreadStemmer stemmer;
  return stemmer;
}

}  // namespace

std::string_view english_stem_view(std::string_view word) {
  return thread_stemmer().stem(word);
}

std::optional<std::string_view> english_lexeme_view(std::string_view word) {
  return thread_stemmer().lexeme(word);
}

std::string english_stem(std::string_view word) {
  return std::string(english_stem_view(word));
}

}  // namespace keldorn::sql
