// The test-written tokenizer.json files and their hand-computed ids, shared by the
// tokenizer tests and by the exporter that hands the same table to the reference
// tokenizer for a cross-check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keldorn::mem::testing {

// Forty tokens; ids are their positions.
extern const std::vector<std::string> kVocab;

extern const char* const kBertNormalizer;
extern const char* const kBertPreTokenizer;
extern const char* const kTemplateProcessing;

struct TokenizerParts {
  std::string normalizer = kBertNormalizer;
  std::string pre_tokenizer = kBertPreTokenizer;
  std::string post_processor = kTemplateProcessing;
  std::string model_type = "WordPiece";
};

std::string tokenizer_json(const TokenizerParts& parts = {});

// A Split pre-tokeniser section: the pattern's kind ("String" or "Regex") and its
// text as JSON string content (backslashes already doubled).
std::string split_section(const std::string& kind, const std::string& pattern,
                          const std::string& behavior, bool invert = false);

struct TokenizerCase {
  const char* name;
  std::string text;
  std::optional<std::string> pair;
  std::vector<std::uint32_t> ids;
};

struct TokenizerFixture {
  const char* name;
  std::string json;
  std::vector<TokenizerCase> cases;
};

// Every fixture with its cases, each case encoded with special tokens and without
// truncation or padding.
const std::vector<TokenizerFixture>& tokenizer_fixtures();

}  // namespace keldorn::mem::testing
