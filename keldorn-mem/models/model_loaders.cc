/*
 * Assembles an embedder or a reranker from the raw bytes of a config, a tokenizer and a weights
 * file. Both loaders parse the two small inputs before touching the weights, and return at the
 * first fault. The embedder path lends the weights buffer to two parallel tasks, one hashing it
 * and one building the encoder, and frees it once both have ended. The reranker path computes no
 * digest: it gives the buffer to the opened file object and reads an encoder and two dense layers
 * from it.
 */
#include "keldorn-mem/models/model_loaders.h"

#include <tbb/parallel_invoke.h>

#include <optional>

#include "keldorn-mem/models/encoder_config.h"
#include "keldorn-mem/models/pipeline_identity.h"
#include "keldorn-mem/models/safetensors.h"
#include "keldorn-mem/models/weight_source.h"

namespace keldorn::mem {

namespace {

// The view borrows the bytes without copying, so it must not outlive the buffer behind the span.
std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The prefix is handed on to the weight loader: empty for an embedder, "bert." for the reranker.
std::expected<encoder::BertEncoder, std::string> build_bert(const SafetensorsFile& file,
                                                            const BertConfig& config,
                                                            std::string_view prefix) {
  auto weights = encoder::load_bert_weights(WeightSource(file), config, prefix);
  if (!weights) return std::unexpected(weights.error());
  return encoder::BertEncoder::build(std::move(*weights), config);
}

// Under the "model." root as stored, or with it stripped when the file lacks it.
std::expected<AnyEncoder, std::string> build_modernbert(const SafetensorsFile& file,
                                                        const ModernBertConfig& config) {
  auto weights = encoder::load_modernbert_weights(modernbert_source(file), config);
  if (!weights) return std::unexpected(weights.error());
  auto built = encoder::ModernBertEncoder::build(std::move(*weights), config);
  if (!built) return std::unexpected(built.error());
  return AnyEncoder(std::move(*built));
}

// The encoder the parsed config names, from the weights read in place.
std::expected<AnyEncoder, std::string> build_encoder(
    std::span<const std::uint8_t> weights, const std::optional<BertConfig>& bert,
    const std::optional<ModernBertConfig>& modern) {
  // open_view borrows the buffer, so the weights must stay alive and unchanged until this function
  // returns.
  auto file = SafetensorsFile::open_view(weights);
  if (!file) return std::unexpected(file.error());
  if (modern) return build_modernbert(*file, *modern);
  // Reaching this line means no ModernBERT config was given, and bert is then dereferenced without
  // a check. The caller must fill exactly one of the two optionals.
  auto built = build_bert(*file, *bert, "");
  if (!built) return std::unexpected(built.error());
  return AnyEncoder(std::move(*built));
}

}  // namespace

std::expected<std::unique_ptr<TransformerEmbedder>, std::string> load_embedder(
    std::span<const std::uint8_t> config, std::span<const std::uint8_t> tokenizer,
    ByteBuffer weights, EmbeddingSpec spec) {
  auto fail = [](std::string message) { return std::unexpected(std::move(message)); };
  // The name is checked first because it costs almost nothing, while the digest and the weights
  // conversion run over the whole weights buffer.
  auto name = validate_model_id(spec.model_id);
  if (!name) return fail(name.error());
  // The tokenizer is parsed before the config, so when both are bad the tokenizer's message is the
  // one returned.
  auto parsed_tokenizer = Tokenizer::from_json(text_of(tokenizer));
  if (!parsed_tokenizer) return fail(parsed_tokenizer.error());

  const bool modern = spec.architecture == EncoderArchitecture::ModernBert;
  std::optional<BertConfig> bert;
  std::optional<ModernBertConfig> modern_config;
  if (modern) {
    auto c = parse_modernbert_config(text_of(config));
    if (!c) return fail(c.error());
    modern_config = std::move(*c);
  } else {
    auto c = parse_bert_config(text_of(config));
    if (!c) return fail(c.error());
    bert = std::move(*c);
  }
  // The digest covers every byte of the weights; it runs beside their parse and
  // conversion, which read the same buffer in place. The outcome is the one the order
  // digest-then-parse gives: a weights fault is reported once both are done.
  PipelineDigest digest{};
  // The tasks share no variable that either writes: one sets digest, the other sets encoder or
  // weights_error, and both just read weights. That is why no lock is needed; parallel_invoke
  // returns after both have finished.
  std::optional<AnyEncoder> encoder;
  std::string weights_error;
  tbb::parallel_invoke([&] { digest = pipeline_identity(config, tokenizer, weights, spec); },
                       [&] {
                         auto built = build_encoder(weights, bert, modern_config);
                         if (built) {
                           encoder.emplace(std::move(*built));
                         } else {
                           weights_error = built.error();
                         }
                       });
  std::string model_id = format_model_id(*name, digest);
  // An empty weights_error stands for success, and the encoder is dereferenced further down on
  // that basis. A build failure must therefore carry a non-empty message.
  if (!weights_error.empty()) return fail(std::move(weights_error));
  // The f32 tensors are the model from here on.
  ByteBuffer().swap(weights);

  // BERT checkpoints pad with id 0 and "[PAD]" whatever their config's pad_token_id says;
  // ModernBERT ones with that id and its token text.
  PaddingSettings padding{.pad_id = 0, .pad_type_id = 0, .pad_token = "[PAD]"};
  if (modern) {
    padding.pad_id = modern_config->pad_token_id;
    // If the tokenizer has no token for the configured id, the id is still used and the pad text
    // stays "[PAD]".
    if (auto token = parsed_tokenizer->id_to_token(padding.pad_id)) padding.pad_token = *token;
  }
  parsed_tokenizer->set_padding(std::move(padding));
  parsed_tokenizer->set_truncation(static_cast<std::size_t>(spec.max_length));
  // The vector size is the encoder's hidden size, taken from whichever config was parsed. The
  // tokenizer is moved in last, after padding and truncation have been set on it.
  return std::make_unique<TransformerEmbedder>(
      TransformerEmbedderParts{.encoder = std::move(*encoder),
                               .tokenizer = std::move(*parsed_tokenizer),
                               .model_id = std::move(model_id),
                               .passage_prefix = std::move(spec.passage_prefix),
                               .query_prefix = std::move(spec.query_prefix),
                               .dim = modern ? modern_config->hidden_size : bert->hidden_size,
                               .pooling = spec.pooling,
                               .normalize = spec.normalize,
                               .metric = spec.metric});
}

std::expected<std::unique_ptr<CrossEncoderReranker>, EmbeddingError> load_reranker(
    std::span<const std::uint8_t> config, std::span<const std::uint8_t> tokenizer,
    ByteBuffer weights) {
  auto fail = [](std::string message) {
    return std::unexpected(EmbeddingError::backend(std::move(message)));
  };
  // Here the config comes before the tokenizer, the reverse of load_embedder, so a bad config is
  // reported first.
  auto bert = parse_bert_config(text_of(config));
  if (!bert) return fail(bert.error());
  auto parsed_tokenizer = Tokenizer::from_json(text_of(tokenizer));
  if (!parsed_tokenizer) return fail(parsed_tokenizer.error());
  parsed_tokenizer->set_truncation(CrossEncoderReranker::kMaxPairTokens);

  // The file object takes over the buffer and, being a local, releases it on every return path
  // from here on.
  auto file = SafetensorsFile::open(std::move(weights));
  if (!file) return fail(file.error());
  auto encoder = build_bert(*file, *bert, "bert.");
  if (!encoder) return fail(encoder.error());
  const WeightSource source(*file);
  const std::uint64_t h = bert->hidden_size;
  // The pooler is asked for as h by h and the classifier as 1 by h: with a hidden size of 384,
  // that is 384 by 384 and 1 by 384. The classifier's name has no "bert." in front, unlike the
  // pooler's, so both are given in full.
  auto pooler = encoder::load_dense_layer(source, "bert.pooler.dense", h, h);
  if (!pooler) return fail(pooler.error());
  auto classifier = encoder::load_dense_layer(source, "classifier", 1, h);
  if (!classifier) return fail(classifier.error());
  return std::make_unique<CrossEncoderReranker>(
      CrossEncoderParts{.encoder = std::move(*encoder),
                        .tokenizer = std::move(*parsed_tokenizer),
                        .pooler = std::move(*pooler),
                        .classifier = std::move(*classifier)});
}

}  // namespace keldorn::mem
