/*
 * Flattens a region's index, its two fingerprints and its kind dictionary into one byte buffer,
 * and reads such a buffer back. The encoder writes the dictionary in code order, and the parser
 * depends on that when it numbers the entries itself. The index body comes last and has no length
 * field: whatever follows the dictionary is handed to the body decoder. Both directions share the
 * little-endian u32 form of the two helpers.
 */
#include "keldorn-mem/sealed/sealed_segment_format.h"

#include <algorithm>
#include <cstring>

#include "keldorn-base/utf8.h"
#include "keldorn-vector/segment_body_writer.h"

namespace keldorn::mem {

namespace {

// Two 32-byte fingerprints and the u32 entry count: 32 + 32 + 4. The parser's offsets 0, 32 and 64
// follow from the same layout and have to change with it.
constexpr std::size_t kHeaderBytes = 68;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Does no bounds check, so a caller must first know that four bytes remain at `at`.
std::uint32_t segment_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
  return v;
}

SealedSegmentParseError structural() {
  return {};
}

}  // namespace

std::vector<std::uint8_t> encode_sealed_segment(
    const vector::Fingerprint& content, const vector::Fingerprint& config,
    const std::unordered_map<std::string, std::uint32_t>& kinds, const vector::AnnIndex& index,
    std::size_t lead, std::size_t trail) {
  // The codes must be exactly 0 to kinds.size() - 1, each used once: a code indexes this vector
  // directly, and a gap would leave a null pointer that the write loop dereferences.
  std::vector<const std::string*> by_code(kinds.size());
  std::size_t size = lead + kHeaderBytes + vector::segment_body_size(index) + trail;
  for (const auto& [text, code] : kinds) {
    by_code[code] = &text;
    // Eight bytes are the length and the code around the text, so a 4-byte text takes 12.
    size += 8 + text.size();
  }
  // One buffer at its final size: the body is written after the entries in place, and
  // no growth leaves a copy of the opened bytes behind in freed memory.
  std::vector<std::uint8_t> out;
  out.reserve(size);
  out.resize(lead);
  out.insert(out.end(), content.begin(), content.end());
  out.insert(out.end(), config.begin(), config.end());
  put_u32(out, static_cast<std::uint32_t>(kinds.size()));
  for (std::uint32_t code = 0; code < by_code.size(); ++code) {
    put_u32(out, static_cast<std::uint32_t>(by_code[code]->size()));
    out.insert(out.end(), by_code[code]->begin(), by_code[code]->end());
    put_u32(out, code);
  }
  vector::append_segment_body(index, out);
  out.resize(out.size() + trail);
  return out;
}

std::expected<ParsedSealedSegment, SealedSegmentParseError> parse_sealed_segment(
    std::span<const std::uint8_t> opened, CancelFlag flag) {
  const auto cancelled = [flag] {
    return SealedSegmentParseError{false, vector::SegmentReadError::cancelled()};
  };
  if (cancel_requested(flag)) return std::unexpected(cancelled());
  if (opened.size() < kHeaderBytes) return std::unexpected(structural());
  ParsedSealedSegment out;
  std::memcpy(out.content.data(), opened.data(), 32);
  std::memcpy(out.config.data(), opened.data() + 32, 32);
  const std::uint32_t entries = segment_u32(opened, 64);
  // An entry takes at least 8 bytes even with an empty text, which bounds the count before the
  // loop trusts it. With 100 bytes of input, 32 follow the header and at most 4 entries pass. A
  // count of zero is refused.
  if (entries < 1 || entries > (opened.size() - kHeaderBytes) / 8) {
    return std::unexpected(structural());
  }
  std::size_t at = kHeaderBytes;
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (cancel_requested(flag)) return std::unexpected(cancelled());
    if (opened.size() - at < 4) return std::unexpected(structural());
    const std::uint32_t length = segment_u32(opened, at);
    at += 4;
    // The length is widened before 4 is added, so that a length near the u32 maximum does not wrap
    // to a small number in 32 bits. The extra 4 bytes cover the code read after the text.
    if (opened.size() - at < std::size_t{length} + 4) return std::unexpected(structural());
    std::string text(reinterpret_cast<const char*>(opened.data() + at), length);
    at += length;
    if (!base::is_valid_utf8(text) || segment_u32(opened, at) != i) {
      return std::unexpected(structural());
    }
    at += 4;
    // A repeated text makes the emplace fail, so a parsed dictionary has exactly `entries` texts.
    if (!out.kinds.emplace(std::move(text), i).second) return std::unexpected(structural());
  }
  if (cancel_requested(flag)) return std::unexpected(cancelled());
  // The vectors are checked but not kept: a load fills them from the opened atoms.
  auto parts = vector::decode_segment_body(opened.subspan(at), vector::CancelCheck(flag),
                                           vector::SegmentVectors::CheckOnly);
  if (!parts) return std::unexpected(SealedSegmentParseError{false, std::move(parts.error())});
  if (parts->attribute_columns.size() != 1) return std::unexpected(structural());
  // With 3 entries the valid codes are 0, 1 and 2; a row with code 3 would have no text in the
  // dictionary.
  for (std::uint32_t code : parts->attribute_columns.front()) {
    if (code >= entries) return std::unexpected(structural());
  }
  if (cancel_requested(flag)) return std::unexpected(cancelled());
  out.parts = std::move(*parts);
  return out;
}

}  // namespace keldorn::mem
