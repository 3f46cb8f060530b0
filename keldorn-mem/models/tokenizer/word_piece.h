// WordPiece: each word becomes the greedy longest-match pieces of the vocabulary, every
// piece after the first carrying the continuation prefix. A word with more characters
// than the limit, or one that cannot be split completely, becomes the unknown token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace keldorn::mem {

struct WordPieceToken {
  std::uint32_t id;
  std::string text;
};

class WordPiece {
 public:
  WordPiece(std::unordered_map<std::string, std::uint32_t> vocab, std::string unk_token,
            std::string continuing_prefix, std::size_t max_input_chars_per_word);

  // Fails only when the unknown token itself is missing from the vocabulary.
  bool tokenize(std::string_view word, std::vector<WordPieceToken>& out) const;

  const std::unordered_map<std::string, std::uint32_t>& vocab() const { return vocab_; }
  const std::string& unk_token() const { return unk_token_; }

 private:
  std::unordered_map<std::string, std::uint32_t> vocab_;
  std::string unk_token_;
  std::string prefix_;
  std::size_t max_chars_;
};

}  // namespace keldorn::mem
