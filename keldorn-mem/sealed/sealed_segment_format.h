// The opened form of an encrypted region's stored sealed segment: the content
// fingerprint of the rows it was built over, the fingerprint of the lorix
// configuration, the kind dictionary (entry i has code i, texts distinct) and the
// index's segment body. Writing and parsing are pure; parsing checks the layout, then
// decodes the body through keldorn-vector (its vector section checked, not kept: a load
// takes the vectors from the opened atoms) and checks its one attribute column against
// the dictionary. The flag is read before every entry and around the body.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "keldorn-mem/models/embedder.h"
#include "keldorn-vector/ann_index.h"
#include "keldorn-vector/config_fingerprint.h"
#include "keldorn-vector/segment_body_reader.h"

namespace keldorn::mem {

struct ParsedSealedSegment {
  vector::Fingerprint content;
  vector::Fingerprint config;
  std::unordered_map<std::string, std::uint32_t> kinds;
  vector::SegmentParts parts;
};

// A layout failure (no detail), or the body decoder's own error.
struct SealedSegmentParseError {
  bool structural = true;
  vector::SegmentReadError body;
};

// The opened segment, after `lead` zero bytes and before `trail` zero bytes: room for a
// seal's nonce and tag, so that it is sealed where it lies.
std::vector<std::uint8_t> encode_sealed_segment(
    const vector::Fingerprint& content, const vector::Fingerprint& config,
    const std::unordered_map<std::string, std::uint32_t>& kinds, const vector::AnnIndex& index,
    std::size_t lead = 0, std::size_t trail = 0);

std::expected<ParsedSealedSegment, SealedSegmentParseError> parse_sealed_segment(
    std::span<const std::uint8_t> opened, CancelFlag flag);

}  // namespace keldorn::mem
