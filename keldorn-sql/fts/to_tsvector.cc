#include "keldorn-sql/fts/to_tsvector.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "keldorn-sql/fts/english_lexemes.h"
#include "keldorn-sql/fts/lexeme_map.h"
#include "keldorn-sql/fts/lexeme_walk.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

// A token's lexeme at its position; the text lies at `at` in the walk's lexeme buffer,
// its first eight bytes in `head` (lexeme_head), which order most pairs alone.
struct Occurrence {
  std::uint64_t head;
  std::uint32_t at;
  std::uint32_t size;
  std::uint16_t position;
};

}  // namespace

SqlResult<Value> eval_to_tsvector(TextSearchConfig config, std::string_view text,
                                  const buffer::CancelFlag* cancel) {
  // The tokens gathered flat and sorted once by lexeme, then position, give the entries
  // of a lexeme map in order without a string or a list per lexeme. A token has a
  // position of its own, so no two occurrences of a lexeme share one.
  thread_local std::vector<Occurrence> occurrences;
  thread_local std::string lexemes;
  thread_local std::vector<std::uint16_t> words;
  occurrences.clear();
  lexemes.clear();
  bool overflowed = false;
  auto walked = walk_lexemes(config, text, cancel, [&](const WalkedToken& token) {
    if (token.is_stop) return;
    if (token.position > kMaxTsVectorPosition) {
      overflowed = true;
      return;
    }
    occurrences.push_back({token.head(), static_cast<std::uint32_t>(lexemes.size()),
                           static_cast<std::uint32_t>(token.lexeme.size()), token.position});
    lexemes.append(token.lexeme);
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  auto lexeme_of = [&](const Occurrence& o) {
    return std::string_view(lexemes).substr(o.at, o.size);
  };
  std::sort(occurrences.begin(), occurrences.end(), [&](const Occurrence& a, const Occurrence& b) {
    if (a.head != b.head) return a.head < b.head;
    if (const int order = lexeme_of(a).compare(lexeme_of(b)); order != 0) return order < 0;
    return a.position < b.position;
  });
  CancellationPoll poll(cancel);
  std::size_t count = 0;
  for (std::size_t i = 0; i < occurrences.size(); ++i) {
    if (i == 0 || lexeme_of(occurrences[i]) != lexeme_of(occurrences[i - 1])) ++count;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(5 + 4 * count + lexemes.size() + 2 * occurrences.size());
  append_tsvector_header(bytes, overflowed, count);
  for (std::size_t i = 0; i < occurrences.size();) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    const std::string_view lexeme = lexeme_of(occurrences[i]);
    words.clear();
    std::size_t j = i;
    for (; j < occurrences.size() && lexeme_of(occurrences[j]) == lexeme; ++j) {
      // A lexeme keeps its first 255 positions.
      if (words.size() < kMaxLexemePositions) words.push_back(occurrences[j].position);
    }
    append_tsvector_entry(bytes, lexeme, words);
    i = j;
  }
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  return Value::ts_vector(bytes);
}

}  // namespace keldorn::sql
