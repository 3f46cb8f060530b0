// A seeded tiny BERT (2 layers, hidden 32, 4 heads, intermediate 64, the forty-token
// vocabulary of the tokenizer tests) and a tiny ModernBERT, generated into the build
// tree by encoder_reference/tiny_bert.py once for each version of the generator and the
// cases, with the outputs numpy's own forward pass gives for every text and pair of the
// tables below.
#pragma once

#include <string>
#include <vector>

#include "keldorn-mem/models/byte_buffer.h"
#include "keldorn-mem/models/embedding_model.h"

namespace keldorn::mem::testing {

// The embedder's truncation length in these tests, small so that truncation is cheap.
inline constexpr std::uint64_t kTinyMaxLength = 24;

struct TextCase {
  const char* name;
  std::string text;
};

struct PairCase {
  const char* name;
  std::string query;
  std::string passage;
};

struct GoldenEmbedding {
  std::vector<double> mean, cls, mean_normalized, cls_normalized;
};

struct TinyBert {
  std::string dir;
  ByteBuffer config;
  ByteBuffer tokenizer;
  // f32 rooted at "embeddings."/"encoder.", the same in f16, and f32 rooted at "bert."
  // with the pooler and classifier.
  ByteBuffer weights, weights_f16, weights_bert;
  // One per text_cases() and pair_cases() entry, in order.
  std::vector<GoldenEmbedding> embeddings;
  std::vector<double> logits;
  // A seeded 3-layer ModernBERT over the same tokenizer (global attention in layers 0
  // and 2, a window of two positions either side in layer 1): its config, its weights
  // rooted at "model." and without that root, and numpy's vectors for text_cases().
  ByteBuffer modern_config, modern_weights, modern_weights_unrooted;
  std::vector<GoldenEmbedding> modern_embeddings;
};

const std::vector<TextCase>& text_cases();
const std::vector<PairCase>& pair_cases();

// Generated on first use; a failure to run the generator fails the calling test.
const TinyBert& tiny_bert();

ByteBuffer bytes_of(std::string_view text);
std::vector<std::uint8_t> to_vector(const ByteBuffer& bytes);

EmbeddingSpec tiny_spec(Pooling pooling, bool normalize);

// Runs tiny_bert.py with `args` (after the output directory); true when it succeeded.
bool run_tiny_bert(const std::string& dir, const std::string& args, std::string* why);

ByteBuffer read_whole_file(const std::string& path);

}  // namespace keldorn::mem::testing
