// The terms an inverted index stores for one column value, and its posting keys. A
// GIN index takes the keys of a JSON or JSONB document in its operator class; a
// posting is the term, the byte 0x1F, then the row's key bytes (the separator is not
// escaped), with the term's positions as its value (empty for GIN terms). These bytes
// are the index's stored format, shared by the index build, row maintenance, the
// planner and the inverted scans.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/fts/lexeme_map.h"
#include "keldorn-sql/fts/lexeme_walk.h"
#include "keldorn-sql/fts/text_search_config.h"
#include "keldorn-sql/json/jsonb_gin_keys.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

inline constexpr std::uint8_t kPostingSeparator = 0x1F;

struct IndexTerm {
  std::vector<std::uint8_t> term;
  // u16 little-endian words, ascending, without duplicates; empty for GIN terms.
  std::vector<std::uint8_t> positions;
};

// Called with each term and its positions in ascending term order; the spans hold only
// for the call.
using IndexTermVisitor = std::function<SqlResult<void>(std::span<const std::uint8_t> term,
                                                       std::span<const std::uint8_t> positions)>;

// The GIN keys of the last short JSONB document its holder indexed, so a run of rows
// carrying one payload derives them once. The copy is user plaintext: a statement or
// transaction holds it, and the document and its keys are wiped when another document
// replaces them and when the holder goes.
class KeptGinKeys {
 public:
  KeptGinKeys();
  ~KeptGinKeys();
  KeptGinKeys(const KeptGinKeys&) = delete;
  KeptGinKeys& operator=(const KeptGinKeys&) = delete;

  // Whether the holder keeps the keys of `value` in `op_class`.
  bool keeps(const Value& value, std::uint8_t op_class) const;

  // Shared, so a visitor that indexes another document through the same holder leaves
  // a walk's own keys in place; the last owner wipes them.
  using Keys = std::shared_ptr<const std::vector<GinKey>>;

  // The keys of `value`, derived unless kept.
  SqlResult<Keys> keys_of(const Value& value, std::uint8_t op_class,
                          const buffer::CancelFlag* cancel);

 private:
  void forget();

  std::vector<std::uint8_t> document_;
  std::uint8_t op_class_ = 0;
  Keys keys_;
};

// Term source 0: the GIN keys; 1: the lexemes of TEXT or TSVECTOR; any other: none.
// `kept`, when given, keeps a short document's GIN keys for the holder's next rows.
SqlResult<void> for_each_fts_index_term(const Value& value, std::uint8_t source,
                                        std::uint8_t parameter, const buffer::CancelFlag* cancel,
                                        const IndexTermVisitor& each, KeptGinKeys* kept = nullptr);

// The lexemes a full-text index takes from a TEXT value, each occurrence in the text's
// order with its position and the lexeme's base::short_hash, which a stemmed word brings
// from the stem table: `each(lexeme, position, hash)`, the positions ascending. Stop words
// and empty lexemes are left out, and so is a word past the storable positions, as
// to_tsvector leaves it out, so a phrase checked over postings agrees with @@ on the
// document. Every token is a step of `poll`. for_each_fts_index_term groups these by
// lexeme; a consumer that groups them itself takes them from here, inlined per word.
template <class Each>
SqlResult<void> walk_text_index_terms(TextSearchConfig config, std::string_view text,
                                      CancellationPoll& poll, Each&& each) {
  bool interrupted = false;
  auto walked = walk_lexemes(config, text, poll.flag(), [&](const WalkedToken& token) {
    if (interrupted) return;
    if (!poll.step()) {
      interrupted = true;
      return;
    }
    if (token.is_stop || token.lexeme.empty()) return;
    if (token.position > kMaxTsVectorPosition) return;
    each(token.lexeme, token.position, token.hash());
  });
  if (!walked) return walked;
  if (interrupted) return std::unexpected(interrupted_error());
  return {};
}

// for_each_fts_index_term's terms, collected.
SqlResult<std::vector<IndexTerm>> fts_index_terms(const Value& value, std::uint8_t source,
                                                  std::uint8_t parameter,
                                                  const buffer::CancelFlag* cancel,
                                                  KeptGinKeys* kept = nullptr);

std::vector<std::uint8_t> make_posting_key(std::span<const std::uint8_t> term,
                                           std::span<const std::uint8_t> row_key);

}  // namespace keldorn::sql
