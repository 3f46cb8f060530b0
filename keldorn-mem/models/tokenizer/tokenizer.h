// A tokenizer.json of a BERT-style model: added tokens split out of the raw text, the
// BERT normaliser (alone or in a Sequence), the pre-tokenisers (BERT, Whitespace,
// WhitespaceSplit, Split, and a Sequence of them), WordPiece, and the special tokens of
// a BERT or template post-processor; then longest-first truncation that counts the special
// tokens, and padding to the longest encoding of a batch. Sections of a type not listed
// here fail with "unsupported {section} type {type}".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "keldorn-mem/models/tokenizer/split_pre_tokenizer.h"
#include "keldorn-mem/models/tokenizer/text_normalizer.h"
#include "keldorn-mem/models/tokenizer/word_piece.h"

namespace keldorn::mem {

struct Encoding {
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> type_ids;
  std::vector<std::uint32_t> attention_mask;
  std::vector<std::string> tokens;
};

struct PaddingSettings {
  std::uint32_t pad_id = 0;
  std::uint32_t pad_type_id = 0;
  std::string pad_token = "[PAD]";
};

struct AddedToken {
  std::uint32_t id;
  std::string content;
};

struct TemplatePiece {
  enum Kind { SequenceA, SequenceB, Special } kind;
  std::uint32_t type_id;
  // A special token's ids and their texts, as its post-processor gives them.
  std::vector<std::uint32_t> ids = {};
  std::vector<std::string> tokens = {};
};

using PreTokenizer = std::variant<PreTokenizerKind, SplitPreTokenizer>;

class Tokenizer {
 public:
  static std::expected<Tokenizer, std::string> from_json(std::string_view text);

  std::expected<Encoding, std::string> encode(std::string_view text) const;
  std::expected<Encoding, std::string> encode_pair(std::string_view first,
                                                   std::string_view second) const;
  // Each text encoded alone, then all padded to the longest when padding is set.
  std::expected<std::vector<Encoding>, std::string> encode_batch(
      std::span<const std::string_view> texts) const;

  // The most tokens an encoding keeps, special tokens included; nothing for no limit.
  void set_truncation(std::optional<std::size_t> max_length) { max_length_ = max_length; }
  void set_padding(std::optional<PaddingSettings> padding) { padding_ = std::move(padding); }

  // Added tokens first, then the vocabulary.
  std::optional<std::string> id_to_token(std::uint32_t id) const;

 private:
  Tokenizer(WordPiece model) : model_(std::move(model)) {}

  std::expected<std::vector<WordPieceToken>, std::string> tokenize(std::string_view text) const;
  std::expected<Encoding, std::string> assemble(std::vector<WordPieceToken> a,
                                                std::optional<std::vector<WordPieceToken>> b) const;

  WordPiece model_;
  std::vector<AddedToken> added_;
  // Applied in order; none leaves the text as it is.
  std::vector<BertNormalizerOptions> normalizers_;
  std::vector<PreTokenizer> pre_tokenizers_;
  std::vector<TemplatePiece> single_;
  std::vector<TemplatePiece> pair_;
  std::optional<std::size_t> max_length_;
  std::optional<PaddingSettings> padding_;
};

}  // namespace keldorn::mem
