/*
 * Stems words with libstemmer and remembers the answers in an open-addressed table that belongs to
 * one thread. A miss appends the word and its stem to one shared byte string, an entry to a list,
 * and the entry's index to the empty slot where the probe ended. Words over 32 bytes bypass the
 * table and are stemmed each time.
 */
#include "keldorn-sql/fts/english_stemmer.h"

#include <libstemmer.h>

#include "keldorn-base/short_hash.h"
#include "keldorn-sql/fts/english_lexemes.h"
#include "keldorn-sql/fts/english_stop_words.h"

namespace keldorn::sql {

// A libstemmer stemmer keeps working state, so each thread's table has its own.
struct EnglishLexemes::Stemmer {
  sb_stemmer* handle = sb_stemmer_new("english", "UTF_8");
  ~Stemmer() { sb_stemmer_delete(handle); }
};

EnglishLexemes& EnglishLexemes::of_thread() {
  thread_local EnglishLexemes lexemes;
  return lexemes;
}

EnglishLexemes::EnglishLexemes() : stemmer_(new Stemmer), table_(kSlots, kEmpty) {
  entries_.reserve(kMaxEntries);
}

EnglishLexemes::~EnglishLexemes() {
  delete stemmer_;
}

bool EnglishLexemes::stem_into(std::string_view word, std::string& out) {
  if (stemmer_->handle == nullptr) return false;
  const sb_symbol* stemmed =
      sb_stemmer_stem(stemmer_->handle, reinterpret_cast<const sb_symbol*>(word.data()),
                      static_cast<int>(word.size()));
  if (stemmed == nullptr) return false;
  // The returned buffer belongs to libstemmer, which reuses it on the next call, so the stem is
  // copied out at once.
  out.append(reinterpret_cast<const char*>(stemmed),
             static_cast<std::size_t>(sb_stemmer_length(stemmer_->handle)));
  return true;
}

EnglishLexemes::Lexeme EnglishLexemes::add(std::string_view word, std::uint64_t head,
                                           std::uint64_t tail, std::size_t at) {
  // Slots hold indexes and entries hold offsets, so all three containers are emptied together. The
  // caller's slot came from probing the old contents; in the emptied table the word's home slot is
  // free.
  if (entries_.size() == kMaxEntries) {
    entries_.clear();
    bytes_.clear();
    std::fill(table_.begin(), table_.end(), kEmpty);
    at = word_hash(head, tail, word) >> kSlotShift;
  }
  Entry entry{head,
              tail,
              0,
              0,
              static_cast<std::uint32_t>(bytes_.size()),
              0,
              static_cast<std::uint8_t>(word.size()),
              is_stop_word(word)};
  bytes_.append(word);
  // A stem libstemmer cannot give (it cannot allocate) leaves the word as it is, and is
  // not kept: the word's next occurrence asks libstemmer again.
  const bool stemmed = stem_into(word, bytes_);
  if (!stemmed) bytes_.append(word);
  // With "running" stored at offset 100, the word takes bytes 100 to 106 and its stem "run" 107 to
  // 109, so the size is 110 - 100 - 7 = 3.
  entry.stem_size = static_cast<std::uint16_t>(bytes_.size() - entry.at - entry.word_size);
  const std::string_view stem(bytes_.data() + entry.at + entry.word_size, entry.stem_size);
  entry.stem_hash = base::short_hash(stem.data(), stem.size());
  entry.stem_head = lexeme_head(stem);
  // The index is taken before the push, so it is the new entry's own. An entry without a stem gets
  // no slot but is still pushed, since the answer is read from it.
  if (stemmed) table_[at] = static_cast<std::uint32_t>(entries_.size());
  entries_.push_back(entry);
  return answer(entries_.back());
}

EnglishLexemes::Lexeme EnglishLexemes::long_lexeme(std::string_view word) {
  if (word.size() > kMaxCachedBytes) return uncached(word);
  const std::uint64_t head = word_chunk(word, 0, false);
  const std::uint64_t tail = word_chunk(word, 8, false);
  for (std::size_t at = word_hash(head, tail, word) >> kSlotShift;; at = (at + 1) & (kSlots - 1)) {
    const std::uint32_t slot = table_[at];
    if (slot == kEmpty) return add(word, head, tail, at);
    const Entry& entry = entries_[slot];
    // Head and tail cover only the first 16 bytes, so the rest is compared with the stored word: 4
    // more bytes for a word of 20.
    if (entry.word_head == head && entry.word_tail == tail && entry.word_size == word.size() &&
        std::memcmp(bytes_.data() + entry.at + 16, word.data() + 16, word.size() - 16) == 0) {
      return answer(entry);
    }
  }
}

EnglishLexemes::Lexeme EnglishLexemes::uncached(std::string_view word) {
  long_stem_.clear();
  const std::string_view stem = stem_into(word, long_stem_) ? std::string_view(long_stem_) : word;
  return {stem, base::short_hash(stem.data(), stem.size()), lexeme_head(stem), is_stop_word(word)};
}

std::string_view EnglishLexemes::stem(std::string_view word) {
  return lexeme(word, false).text;
}

std::string_view english_stem_view(std::string_view word) {
  return EnglishLexemes::of_thread().stem(word);
}

std::optional<std::string_view> english_lexeme_view(std::string_view word) {
  const EnglishLexemes::Lexeme lexeme = EnglishLexemes::of_thread().lexeme(word, false);
  if (lexeme.stop) return std::nullopt;
  return lexeme.text;
}

std::string english_stem(std::string_view word) {
  return std::string(english_stem_view(word));
}

}  // namespace keldorn::sql
