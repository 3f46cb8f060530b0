/*
 * Turns each text into a vector of word counts. Both embed methods pass their texts to one
 * function, which splits at Unicode spaces, hashes each word and adds one to its bucket.
 * Cancellation is polled before each text and once after the last, and a cancelled call drops the
 * vectors already built.
 */
#include "keldorn-mem/models/mock_embedder.h"

#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::mem {

namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = kFnvOffsetBasis;
  for (char c : bytes) h = (h ^ static_cast<std::uint8_t>(c)) * kFnvPrime;
  return h;
}

EmbeddingResult mock_embed_texts(std::uint64_t dim, std::span<const std::string_view> texts,
                                 CancelFlag flag) {
  Vectors out;
  out.reserve(texts.size());
  for (std::string_view text : texts) {
    if (cancel_requested(flag)) return std::unexpected(EmbeddingError::interrupted());
    std::vector<float> v(dim, 0.0f);
    // A zero dim would make h % dim divide by zero, so each text then yields an empty vector.
    if (dim != 0) {
      std::size_t pos = 0;
      while (pos < text.size()) {
        if (std::size_t n = sql::parser::unicode_space_at(text, pos); n != 0) {
          pos += n;
          continue;
        }
        // The word is hashed as its bytes are scanned, not read a second time.
        std::uint64_t h = kFnvOffsetBasis;
        // The byte at pos does not start a space here, so at least one byte is hashed and no empty
        // word is counted.
        do {
          h = (h ^ static_cast<std::uint8_t>(text[pos])) * kFnvPrime;
          ++pos;
        } while (pos < text.size() && sql::parser::unicode_space_at(text, pos) == 0);
        // With dim 8, a hash of 21 counts in bucket 5; words that share a bucket add up.
        v[h % dim] += 1.0f;
      }
    }
    out.push_back(std::move(v));
  }
  if (cancel_requested(flag)) return std::unexpected(EmbeddingError::interrupted());
  return out;
}

EmbeddingResult MockEmbedder::embed_passages_interruptible(std::span<const std::string_view> texts,
                                                           CancelFlag flag) const {
  return mock_embed_texts(dim_, texts, flag);
}

EmbeddingResult MockEmbedder::embed_queries_interruptible(std::span<const std::string_view> texts,
                                                          CancelFlag flag) const {
  return mock_embed_texts(dim_, texts, flag);
}

}  // namespace keldorn::mem
