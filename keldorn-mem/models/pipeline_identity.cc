/*
 * Checks a model name, hashes everything that defines an embedding pipeline, and joins the two
 * into a model id. Each input enters the hasher as a tag byte, an eight-byte length and the
 * content, through a few small helpers that all end in the same framing. Tags, order and framing
 * are all part of the result, so changing one of them changes every id.
 */
#include "keldorn-mem/models/pipeline_identity.h"

#include <fmt/format.h>

#include "keldorn-base/ascii.h"
#include "keldorn-base/hex.h"
#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::mem {

namespace {

// The length is written lowest byte first by shifting, so the digest does not depend on the
// machine's byte order. Tag 8 with length 1 gives the bytes 8, 1 and seven zeros. Without the
// length, content could move between neighbouring fields unnoticed.
void put_length(crypto::Blake3Hasher& hasher, std::uint8_t tag, std::uint64_t length) {
  std::uint8_t head[9];
  head[0] = tag;
  for (int i = 0; i < 8; ++i) head[1 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  hasher.update(head);
}

void put_field(crypto::Blake3Hasher& hasher, std::uint8_t tag,
               std::span<const std::uint8_t> content) {
  put_length(hasher, tag, content.size());
  hasher.update(content);
}

void put_u64(crypto::Blake3Hasher& hasher, std::uint8_t tag, std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  put_field(hasher, tag, bytes);
}

void put_byte(crypto::Blake3Hasher& hasher, std::uint8_t tag, std::uint8_t value) {
  put_field(hasher, tag, std::span<const std::uint8_t>(&value, 1));
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::expected<std::string, std::string> validate_model_id(std::string_view name) {
  std::string_view trimmed = sql::parser::trim_unicode(name);
  if (trimmed.empty()) return std::unexpected(std::string("model id must not be empty"));
  // The whole trimmed name is compared, ignoring ASCII case: " Default " is refused, "default-v2"
  // passes.
  if (base::ascii_iequals(trimmed, "unknown") || base::ascii_iequals(trimmed, "default")) {
    return std::unexpected(fmt::format(
        "model id '{}' is a placeholder; supply the embedder's stable model id", trimmed));
  }
  return std::string(trimmed);
}

void put_identity_option(crypto::Blake3Hasher& hasher, std::uint8_t tag,
                         const std::optional<std::string>& text) {
  if (!text) {
    put_byte(hasher, tag, 0x00);
    return;
  }
  // The length counts the presence byte too: the text "ab" is framed with length 3, an empty text
  // with length 1.
  put_length(hasher, tag, text->size() + 1);
  const std::uint8_t present = 0x01;
  hasher.update(std::span<const std::uint8_t>(&present, 1));
  hasher.update(bytes_of(*text));
}

PipelineDigest pipeline_identity(std::span<const std::uint8_t> config,
                                 std::span<const std::uint8_t> tokenizer,
                                 std::span<const std::uint8_t> weights, const EmbeddingSpec& spec) {
  auto hasher = crypto::Blake3Hasher::derive_key(kPipelineIdentityLabel);
  put_u64(hasher, 1, kPipelineIdentityVersion);
  put_field(hasher, 2, config);
  put_field(hasher, 3, tokenizer);
  put_field(hasher, 4, weights);
  // The enumerators' numeric values enter the digest, so renumbering an enum changes the ids of
  // existing pipelines.
  put_byte(hasher, 5, static_cast<std::uint8_t>(static_cast<std::uint8_t>(spec.architecture) + 1));
  put_byte(hasher, 6, static_cast<std::uint8_t>(static_cast<std::uint8_t>(spec.metric) + 1));
  put_byte(hasher, 7, static_cast<std::uint8_t>(static_cast<std::uint8_t>(spec.pooling) + 1));
  put_byte(hasher, 8, spec.normalize ? 1 : 0);
  put_identity_option(hasher, 9, spec.passage_prefix);
  put_identity_option(hasher, 10, spec.query_prefix);
  put_u64(hasher, 11, spec.max_length);
  put_u64(hasher, 12, kInferenceBatchSize);
  put_field(hasher, 13, bytes_of(kInferenceElementType));
  return hasher.digest();
}

// The name is inserted as it stands, so it must already have passed validate_model_id.
std::string format_model_id(std::string_view validated_name, const PipelineDigest& digest) {
  return fmt::format("{}@keldorn-{}-v1-p{}:{}", validated_name, kInferenceEngineTag,
                     kPipelineIdentityVersion, base::to_hex(digest, base::HexCase::Lower));
}

}  // namespace keldorn::mem
