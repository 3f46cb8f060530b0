// What the English configuration makes of the words a thread met lately: per word,
// whether it is a stop word and its Snowball stem, with the stem's base::short_hash
// and its first eight bytes, so a text's repeated words cost one probe each and the
// index terms neither hash nor read a stem again. Each thread has its own table
// (of_thread), made on first use; a lexeme's view holds until the thread's next miss,
// since a miss may start the table again empty. Both answers depend on the word alone,
// so a hit answers what libstemmer and the stop-word table would.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace keldorn::sql {

// Eight bytes of a word from `from` on as a little-endian number, zero-padded past its
// end: a word of at most eight bytes is all in its first. With `padded`, eight bytes may
// be read from `word.data() + from`.
inline std::uint64_t word_chunk(std::string_view word, std::size_t from, bool padded) {
  std::uint64_t chunk = 0;
  const std::size_t size = word.size() - from;
  if (padded) {
    std::memcpy(&chunk, word.data() + from, 8);
    if constexpr (std::endian::native == std::endian::big) chunk = __builtin_bswap64(chunk);
    if (size < 8) chunk &= (std::uint64_t{1} << (8 * size)) - 1;
  } else {
    for (std::size_t i = 0; i < size && i < 8; ++i) {
      chunk |= std::uint64_t{static_cast<unsigned char>(word[from + i])} << (8 * i);
    }
  }
  return chunk;
}

inline std::uint64_t word_head(std::string_view word, bool padded) {
  return word_chunk(word, 0, padded);
}

// A text's first eight bytes as a big-endian number, zero-padded: two lexemes of
// different heads order as their heads do.
inline std::uint64_t lexeme_head(std::string_view text) {
  std::uint64_t head = 0;
  if (!text.empty()) std::memcpy(&head, text.data(), std::min<std::size_t>(text.size(), 8));
  if constexpr (std::endian::native == std::endian::little) head = __builtin_bswap64(head);
  return head;
}

class EnglishLexemes {
 public:
  struct Lexeme {
    std::string_view text;  // the stem, a stop word's too
    std::uint64_t hash;     // base::short_hash of the text
    std::uint64_t head;     // lexeme_head of the text
    bool stop;
  };

  static EnglishLexemes& of_thread();

  EnglishLexemes();
  ~EnglishLexemes();
  EnglishLexemes(const EnglishLexemes&) = delete;
  EnglishLexemes& operator=(const EnglishLexemes&) = delete;

  // The lower-cased word's lexeme; `padded` as for word_chunk. A word of at most
  // sixteen bytes, nearly every word of a text, is all in its head and tail: one probe
  // compares it whole.
  [[gnu::always_inline]] Lexeme lexeme(std::string_view word, bool padded) {
    if (word.size() > 16) return long_lexeme(word);
    const std::uint64_t head = word_chunk(word, 0, padded);
    const std::uint64_t tail = word.size() > 8 ? word_chunk(word, 8, padded) : 0;
    for (std::size_t at = word_hash(head, tail, word) >> kSlotShift;;
         at = (at + 1) & (kSlots - 1)) {
      const std::uint32_t slot = table_[at];
      if (slot == kEmpty) return add(word, head, tail, at);
      const Entry& entry = entries_[slot];
      if (entry.word_head == head && entry.word_tail == tail && entry.word_size == word.size()) {
        return answer(entry);
      }
    }
  }

  // The word's stem alone, a stop word's too.
  std::string_view stem(std::string_view word);

 private:
  // A corpus's words are mostly a few thousand; when the table fills it starts again.
  static constexpr std::size_t kMaxEntries = 16384;
  static constexpr std::size_t kSlots = 2 * kMaxEntries;  // at most half full
  static constexpr int kSlotShift = 64 - std::countr_zero(kSlots);
  static constexpr std::size_t kMaxCachedBytes = 32;
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

  struct Entry {
    std::uint64_t word_head;  // the word's bytes 0..7 and 8..15, as word_chunk gives them
    std::uint64_t word_tail;
    std::uint64_t stem_hash;
    std::uint64_t stem_head;
    std::uint32_t at;  // the word's bytes in bytes_, then the stem's
    std::uint16_t stem_size;
    std::uint8_t word_size;
    bool stop;
  };

  // The slot is taken from the hash's high bits, which every byte of the word stirs.
  static std::uint64_t word_hash(std::uint64_t head, std::uint64_t tail, std::string_view word) {
    std::uint64_t h = (head ^ (word.size() * 0xFF51AFD7ED558CCDull)) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ tail) * 0xBF58476D1CE4E5B9ull;
    for (std::size_t i = 16; i < word.size(); i += 8) {
      h = (h ^ (h >> 29) ^ word_chunk(word, i, false)) * 0xBF58476D1CE4E5B9ull;
    }
    return h;
  }

  Lexeme answer(const Entry& entry) const {
    return {{bytes_.data() + entry.at + entry.word_size, entry.stem_size},
            entry.stem_hash,
            entry.stem_head,
            entry.stop};
  }

  Lexeme add(std::string_view word, std::uint64_t head, std::uint64_t tail, std::size_t at);
  Lexeme long_lexeme(std::string_view word);
  Lexeme uncached(std::string_view word);
  // Appends the stem to `out`; false when libstemmer cannot allocate.
  bool stem_into(std::string_view word, std::string& out);

  struct Stemmer;
  Stemmer* stemmer_;
  std::vector<std::uint32_t> table_;
  std::vector<Entry> entries_;
  std::string bytes_;
  std::string long_stem_;
};

}  // namespace keldorn::sql
