/*
 * Turns a single word into vocabulary tokens. Pieces gather in a local list and reach the caller's
 * vector only once the whole word is covered, so a failed split leaves no partial pieces behind,
 * and tokens of earlier words stay in place.
 */
#include "keldorn-mem/models/tokenizer/word_piece.h"

#include "keldorn-base/utf8.h"

namespace keldorn::mem {

WordPiece::WordPiece(std::unordered_map<std::string, std::uint32_t> vocab, std::string unk_token,
                     std::string continuing_prefix, std::size_t max_input_chars_per_word)
    : vocab_(std::move(vocab)),
      unk_token_(std::move(unk_token)),
      prefix_(std::move(continuing_prefix)),
      max_chars_(max_input_chars_per_word) {}

bool WordPiece::tokenize(std::string_view word, std::vector<WordPieceToken>& out) const {
  // Character boundaries, so pieces never split a UTF-8 sequence.
  std::vector<std::size_t> bounds = {0};
  for (std::size_t pos = 0; pos < word.size();) {
    // Steps over a byte that does not decode, so malformed text still gets a boundary and the loop
    // moves on.
    if (!base::decode_utf8(word, pos)) ++pos;
    bounds.push_back(pos);
  }
  auto unknown = [&] {
    auto it = vocab_.find(unk_token_);
    if (it == vocab_.end()) return false;
    out.push_back({it->second, unk_token_});
    return true;
  };
  if (bounds.size() - 1 > max_chars_) return unknown();
  std::vector<WordPieceToken> pieces;
  std::size_t start = 0;
  while (start + 1 < bounds.size()) {
    bool found = false;
    // With prefix ## and a vocabulary holding un and ##able, "unable" shrinks to "un", start
    // becomes 2, and "##able" then matches the rest.
    for (std::size_t end = bounds.size() - 1; end > start; --end) {
      std::string piece(word.substr(bounds[start], bounds[end] - bounds[start]));
      if (start > 0) piece = prefix_ + piece;
      if (auto it = vocab_.find(piece); it != vocab_.end()) {
        pieces.push_back({it->second, std::move(piece)});
        start = end;
        found = true;
        break;
      }
    }
    if (!found) return unknown();
  }
  out.insert(out.end(), pieces.begin(), pieces.end());
  return true;
}

}  // namespace keldorn::mem
