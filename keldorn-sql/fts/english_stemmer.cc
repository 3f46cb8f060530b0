#include "keldorn-sql/fts/english_stemmer.h"

#include <libstemmer.h>

namespace keldorn::sql {

namespace {

class ThreadStemmer {
 public:
  ThreadStemmer() : stemmer_(sb_stemmer_new("english", "UTF_8")) {}
  ~ThreadStemmer() { sb_stemmer_delete(stemmer_); }
  ThreadStemmer(const ThreadStemmer&) = delete;
  ThreadStemmer& operator=(const ThreadStemmer&) = delete;

  std::string stem(std::string_view word) {
    if (stemmer_ == nullptr) return std::string(word);
    const sb_symbol* out = sb_stemmer_stem(
        stemmer_, reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
    // libstemmer fails only when it cannot allocate; the word then stays as it is.
    if (out == nullptr) return std::string(word);
    return std::string(reinterpret_cast<const char*>(out),
                       static_cast<std::size_t>(sb_stemmer_length(stemmer_)));
  }

 private:
  sb_stemmer* stemmer_;
};

}  // namespace

std::string english_stem(std::string_view word) {
  thread_local ThreadStemmer stemmer;
  return stemmer.stem(word);
}

}  // namespace keldorn::sql
