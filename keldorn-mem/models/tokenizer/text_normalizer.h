// The text steps before WordPiece: the BERT normaliser (control characters removed,
// spaces unified, CJK ideographs spaced, accents stripped by NFD and mark removal,
// lower case) and the pre-tokenisers that cut normalised text into words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace keldorn::mem {

struct BertNormalizerOptions {
  bool clean_text = true;
  bool handle_chinese_chars = true;
  // Absent in the file: follows lowercase.
  bool strip_accents = true;
  bool lowercase = true;
};

std::string bert_normalize(std::string_view text, const BertNormalizerOptions& options);

enum class PreTokenizerKind { Bert, Whitespace, WhitespaceSplit };

// Words in text order. Bert splits at White_Space and isolates every punctuation
// character; Whitespace keeps runs of word characters and runs of other non-space
// characters; WhitespaceSplit splits at White_Space only.
std::vector<std::string> pre_tokenize(std::string_view text, PreTokenizerKind kind);

}  // namespace keldorn::mem
