// Turning a model snapshot's three files into a ready embedder or reranker. The caller
// (the serve start-up) holds the contents of config.json and tokenizer.json, lent for
// the call, and hands over the weights buffer, which is read once, converted to f32
// tensors and released before the call returns, on success and failure alike. Nothing
// is written or printed; a failure is one message naming the first fault, to which the
// caller adds the model's name and directory. Run once, before serving.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "keldorn-mem/models/byte_buffer.h"
#include "keldorn-mem/models/cross_encoder_reranker.h"
#include "keldorn-mem/models/embedding_model.h"
#include "keldorn-mem/models/transformer_embedder.h"

namespace keldorn::mem {

// Validates the spec's model name, parses tokenizer.json and then config.json as the
// spec's architecture says, computes the pipeline identity over the three raw files,
// builds the encoder (BERT under the roots "embeddings"/"encoder", then the config's
// model_type root; ModernBERT with or without its "model." root), and sets padding
// (BERT: id 0 and "[PAD]"; ModernBERT: the config's pad id and its token) and
// truncation (the spec's max_length).
std::expected<std::unique_ptr<TransformerEmbedder>, std::string> load_embedder(
    std::span<const std::uint8_t> config, std::span<const std::uint8_t> tokenizer,
    ByteBuffer weights, EmbeddingSpec spec);

// Parses config.json (BERT) and tokenizer.json, truncates pairs at 512 tokens longest
// first, and builds the encoder under "bert.", the pooler and the classifier. Every
// failure is Backend with the failing reader's message.
std::expected<std::unique_ptr<CrossEncoderReranker>, EmbeddingError> load_reranker(
    std::span<const std::uint8_t> config, std::span<const std::uint8_t> tokenizer,
    ByteBuffer weights);

}  // namespace keldorn::mem
