/*
 * Turns one column value into the terms an inverted index stores for it, and joins a term with a
 * row key into a posting key. fts_index_terms chooses by source: 0 hands the value to gin_keys, 1
 * gathers lexemes with their positions from TEXT or TSVECTOR. Both paths return distinct terms,
 * and GIN terms carry an empty position list. A null value never yields a term. The cancel flag is
 * read along the way, and a call that sees it set returns an error instead of a partial list.
 */
#include "keldorn-sql/executor/ddl/index_terms.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>

#include "keldorn-sql/fts/lexeme_map.h"
#include "keldorn-sql/fts/tokenizer.h"
#include "keldorn-sql/fts/tsvector_reader.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/json/jsonb_gin_keys.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/data_type.h"

namespace keldorn::sql {

SqlResult<std::vector<std::vector<std::uint8_t>>> gin_keys(const Value& value,
                                                           std::uint8_t op_class,
                                                           const buffer::CancelFlag* cancel) {
  CancellationPoll poll(cancel);
  if (auto ok = poll.check(); !ok) return std::unexpected(std::move(ok.error()));
  std::vector<GinKey> keys;
  if (value.is_null()) {
    if (auto ok = poll.check(); !ok) return std::unexpected(std::move(ok.error()));
    return keys;
  }
  auto tree = value_to_json(value, poll);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto collected =
      op_class == 0 ? gin_ops_keys(*tree, keys, poll) : gin_path_keys(*tree, 0, keys, poll);
  if (!collected) return std::unexpected(std::move(collected.error()));
  // std::unique drops only neighbouring equals, so the sort must come first: keys b, a, b become
  // a, b, b and then a, b.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (auto ok = poll.check(); !ok) return std::unexpected(std::move(ok.error()));
  return keys;
}

SqlResult<std::vector<IndexTerm>> fts_index_terms(const Value& value, std::uint8_t source,
                                                  std::uint8_t parameter,
                                                  const buffer::CancelFlag* cancel) {
  std::vector<IndexTerm> terms;
  if (source == 0) {
    auto keys = gin_keys(value, parameter, cancel);
    if (!keys) return std::unexpected(std::move(keys.error()));
    terms.reserve(keys->size());
    for (std::size_t i = 0; i < keys->size(); ++i) {
      if (i % CancellationPoll::kStepsPerRead == 0 && buffer::is_cancelled(cancel)) {
        return std::unexpected(interrupted_error());
      }
      terms.push_back({std::move((*keys)[i]), {}});
    }
    if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    return terms;
  }
  // Any source but 0 and 1 gives an empty list, not an error, before value or parameter is looked
  // at.
  if (source != 1) return terms;
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  // Tested ahead of the null check, so an unknown config is refused even for a null value; it also
  // keeps the cast below to 0 or 1.
  if (parameter >= 2) {
    return std::unexpected(
        SqlError::invalid_value(fmt::format("unknown FTS config_id: {}", parameter)));
  }
  if (value.is_null()) return terms;
  const auto config = static_cast<TextSearchConfig>(parameter);
  std::map<std::string, std::vector<std::uint16_t>, std::less<>> lexemes;
  CancellationPoll poll(cancel);
  if (value.tag() == ValueTag::Text) {
    auto tokens = tokenize_lexemes_interruptible(config, value.as_text(), cancel);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    for (const FtsToken& token : *tokens) {
      if (auto ok = poll.step(); !ok) return std::unexpected(std::move(ok.error()));
      // Positions come from the tokenizer, so a skipped word leaves a gap and the words after it
      // keep their numbers.
      if (token.is_stop || token.text.empty()) continue;
      // A word past the storable positions is left out, as to_tsvector leaves it out,
      // so a phrase checked over postings agrees with @@ on the document.
      if (token.position > kMaxTsVectorPosition) continue;
      lexemes[token.text].push_back(token.position);
    }
  } else if (value.tag() == ValueTag::TsVector) {
    auto reader = TsVectorReader::open(value.bytes());
    if (!reader) return std::unexpected(std::move(reader.error()));
    while (true) {
      auto entry = reader->next_tsvector_entry();
      if (!entry) return std::unexpected(std::move(entry.error()));
      if (!entry->has_value()) break;
      if (auto ok = poll.step(); !ok) return std::unexpected(std::move(ok.error()));
      // operator[] makes the entry even when the lexeme has no positions, so it still becomes a
      // term, with an empty position list.
      auto& words = lexemes[std::string((*entry)->lexeme_text())];
      for (std::size_t i = 0; i < (*entry)->position_count(); ++i) {
        words.push_back((*entry)->position_at(i));
      }
    }
  } else {
    return std::unexpected(SqlError::unsupported(fmt::format(
        "FTS index requires TEXT or TSVECTOR, got {}", fmt_data_type(value_data_type(value)))));
  }
  terms.reserve(lexemes.size());
  // The map walks lexemes in ascending byte order, so the terms come out sorted as well as
  // distinct.
  for (auto& [lexeme, words] : lexemes) {
    if (auto ok = poll.step(); !ok) return std::unexpected(std::move(ok.error()));
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    IndexTerm term;
    term.term.assign(lexeme.begin(), lexeme.end());
    // Two bytes per position, low byte first: 300 is stored as 44, 1.
    term.positions.reserve(2 * words.size());
    for (const std::uint16_t w : words) {
      term.positions.push_back(static_cast<std::uint8_t>(w));
      term.positions.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    terms.push_back(std::move(term));
  }
  if (auto ok = poll.check(); !ok) return std::unexpected(std::move(ok.error()));
  return terms;
}

// Lays out term, separator, row key, with no length or escape, so the postings of one term share a
// prefix and follow row key order within it. Term "ab" with the one-byte row key 7 gives a, b,
// kPostingSeparator, 7.
std::vector<std::uint8_t> make_posting_key(std::span<const std::uint8_t> term,
                                           std::span<const std::uint8_t> row_key) {
  std::vector<std::uint8_t> key;
  key.reserve(term.size() + 1 + row_key.size());
  key.insert(key.end(), term.begin(), term.end());
  key.push_back(kPostingSeparator);
  key.insert(key.end(), row_key.begin(), row_key.end());
  return key;
}

}  // namespace keldorn::sql
