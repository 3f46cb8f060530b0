/*
 * Gathers lexemes and their position words in a sorted map, then writes it out as one run of
 * bytes. Both insert functions check the length before they reach the shared find-or-create
 * helper, so a refused lexeme leaves no entry behind. The encoder works through the header and
 * entry writers, which check nothing themselves: a direct caller answers for length, count and
 * order.
 */
#include "keldorn-sql/fts/lexeme_map.h"

#include <fmt/format.h>

#include <algorithm>

#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

// Low byte first. A value above 65535 would lose its high bits, so callers keep lengths and counts
// within 16 bits.
void put_u16(std::vector<std::uint8_t>& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

std::vector<std::uint16_t>& entry_of(LexemeMap& map, std::string_view lexeme) {
  auto it = map.entries.find(lexeme);
  if (it == map.entries.end())
    it = map.entries.emplace(std::string(lexeme), std::vector<std::uint16_t>()).first;
  return it->second;
}

}  // namespace

SqlError lexeme_too_long_error(std::size_t bytes) {
  return SqlError::invalid_value(
      fmt::format("FTS lexeme is {} bytes; the maximum is {}", bytes, kMaxLexemeBytes));
}

SqlResult<void> add_lexeme(LexemeMap& map, std::string_view lexeme) {
  if (lexeme.size() > kMaxLexemeBytes) return std::unexpected(lexeme_too_long_error(lexeme.size()));
  entry_of(map, lexeme);
  return {};
}

SqlResult<void> add_lexeme_position(LexemeMap& map, std::string_view lexeme, std::uint16_t position,
                                    std::uint8_t weight) {
  if (lexeme.size() > kMaxLexemeBytes) return std::unexpected(lexeme_too_long_error(lexeme.size()));
  // Tested before the entry is made, so a position out of range creates no lexeme.
  if (position == 0 || position > kMaxTsVectorPosition) {
    map.overflowed = true;
    return {};
  }
  std::vector<std::uint16_t>& words = entry_of(map, lexeme);
  // The cap goes by arrival: once 255 are held, even a smaller position is dropped.
  if (words.size() >= kMaxLexemePositions) return {};
  const auto word = static_cast<std::uint16_t>(position | (weight & 3) << 14);
  // Ordered by position, then weight class: the word with its two halves swapped.
  auto order = [](std::uint16_t w) { return (w & 0x3FFF) << 2 | w >> 14; };
  // As plain numbers, position 2 with weight 1 (16386) would sort after position 5 with weight 0
  // (5); swapped, they are 9 and 20.
  auto at = std::lower_bound(words.begin(), words.end(), word,
                             [&](std::uint16_t a, std::uint16_t b) { return order(a) < order(b); });
  if (at != words.end() && *at == word) return {};
  words.insert(at, word);
  return {};
}

SqlResult<std::vector<std::uint8_t>> encode_tsvector(const LexemeMap& map,
                                                     const buffer::CancelFlag* cancel) {
  CancellationPoll poll(cancel);
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  std::vector<std::uint8_t> out;
  // One flags byte and four count bytes; "cat" with two positions adds 4 + 3 + 4, giving 16.
  std::size_t size = 5;
  for (const auto& [lexeme, words] : map.entries) size += 4 + lexeme.size() + 2 * words.size();
  out.reserve(size);
  append_tsvector_header(out, map.overflowed, map.entries.size());
  for (const auto& [lexeme, words] : map.entries) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    // The entries are public and may be filled without the insert functions, so the length is
    // checked again here.
    if (lexeme.size() > kMaxLexemeBytes)
      return std::unexpected(lexeme_too_long_error(lexeme.size()));
    // The positions count as steps too, as many as the entry holds.
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    }
    append_tsvector_entry(out, lexeme, words);
  }
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  return out;
}

void append_tsvector_header(std::vector<std::uint8_t>& out, bool overflowed, std::size_t count) {
  out.push_back(overflowed ? 1 : 0);
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(count) >> shift));
  }
}

void append_tsvector_entry(std::vector<std::uint8_t>& out, std::string_view lexeme,
                           std::span<const std::uint16_t> words) {
  put_u16(out, lexeme.size());
  out.insert(out.end(), lexeme.begin(), lexeme.end());
  put_u16(out, words.size());
  for (const std::uint16_t w : words) put_u16(out, w);
}

}  // namespace keldorn::sql
