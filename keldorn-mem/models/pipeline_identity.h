// The identity of an embedding pipeline: a BLAKE3 key-derivation digest over the three
// model files byte for byte, every setting of the EmbeddingSpec that changes a vector,
// and the fixed facts of the inference engine. Regions record the model id built from
// it and refuse an embedder whose id differs, so the digest fields, their order and
// the label must never change without a new version.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "keldorn-crypto/blake3.h"
#include "keldorn-mem/models/embedding_model.h"

namespace keldorn::mem {

inline constexpr std::string_view kPipelineIdentityLabel =
    "keldorn-mem embedding pipeline identity 2026 v1";
inline constexpr std::uint64_t kPipelineIdentityVersion = 1;
// The inference engine's word in the model id: lower case, no "-" and no ":".
inline constexpr std::string_view kInferenceEngineTag = "native";
// Texts per forward pass and the element type of all arithmetic; both change vectors.
inline constexpr std::uint64_t kInferenceBatchSize = 16;
inline constexpr std::string_view kInferenceElementType = "f32";

using PipelineDigest = std::array<std::uint8_t, 32>;

// The trimmed model name, or "model id must not be empty" / the placeholder message.
std::expected<std::string, std::string> validate_model_id(std::string_view name);

// Appends one optional text field: absent is the single byte 0x00, present is 0x01
// followed by the text, so an empty prefix differs from none.
void put_identity_option(crypto::Blake3Hasher& hasher, std::uint8_t tag,
                         const std::optional<std::string>& text);

PipelineDigest pipeline_identity(std::span<const std::uint8_t> config,
                                 std::span<const std::uint8_t> tokenizer,
                                 std::span<const std::uint8_t> weights, const EmbeddingSpec& spec);

// "<name>@keldorn-<engine>-v1-p1:<64 hex digits>".
std::string format_model_id(std::string_view validated_name, const PipelineDigest& digest);

}  // namespace keldorn::mem
