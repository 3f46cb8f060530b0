/*
 * Copies a document and puts bold tags around the words a query asks for. The query is decoded and
 * flattened into a word list, then each word segment of the raw document is reduced to a lexeme
 * and compared with that list. Untouched text is copied in stretches between hits, and an error or
 * interruption yields no partial headline.
 */
#include "keldorn-sql/fts/ts_headline.h"

#include <algorithm>
#include <string>
#include <vector>

#include "keldorn-sql/fts/tokenizer.h"
#include "keldorn-sql/fts/tsquery.h"
#include "keldorn-sql/fts/word_segments.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

// Each Not flips `positive`: in !(a & !b), a is left out and b is collected. The other operators
// pass it on to both operands.
void collect_query_words(const TsQueryNode& n, bool positive, std::vector<std::string>& out) {
  switch (n.kind) {
    case TsQueryNode::Kind::Lexeme:
      if (positive) out.push_back(n.text);
      return;
    case TsQueryNode::Kind::Not:
      collect_query_words(*n.left, !positive, out);
      return;
    default:
      collect_query_words(*n.left, positive, out);
      collect_query_words(*n.right, positive, out);
  }
}

}  // namespace

SqlResult<Value> ts_headline_text(TextSearchConfig config, std::string_view document,
                                  std::span<const std::uint8_t> tsquery,
                                  const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  auto query = decode_tsquery_interruptible(tsquery, cancel);
  if (!query) return std::unexpected(std::move(query.error()));
  std::vector<std::string> words;
  collect_query_words(**query, true, words);
  std::string out;
  out.reserve(document.size() + 16);
  // End of the document prefix already in `out`. For "a cat" with a hit at 2 of length 3, "a " and
  // the tagged word are appended and this becomes 5.
  std::size_t copied = 0;
  std::uint64_t segments = 0;
  auto walked = for_each_word_segment(
      document, false, [&](std::size_t at, std::size_t length) -> SqlResult<void> {
        if (cancel != nullptr && segments++ % CancellationPoll::kStepsPerRead == 0 &&
            buffer::is_cancelled(cancel)) {
          return std::unexpected(interrupted_error());
        }
        if (words.empty()) return {};
        const std::string_view segment = document.substr(at, length);
        const std::string lowered = lower_case(segment);
        auto lexeme = lexize(config, lowered);
        if (!lexeme) return {};
        // Comparing the lower-cased form too lets a query word that was stored unstemmed match its
        // own spelling.
        const bool hit = std::any_of(words.begin(), words.end(), [&](const std::string& w) {
          return w == *lexeme || w == lowered;
        });
        if (!hit) return {};
        out.append(document.substr(copied, at - copied));
        out += "<b>";
        out.append(segment);
        out += "</b>";
        copied = at + length;
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  // Adds the text after the last hit, or the whole document if nothing matched.
  out.append(document.substr(copied));
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return Value::text(out);
}

}  // namespace keldorn::sql
