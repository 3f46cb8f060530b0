// Splitting a script at its top-level semicolons, and the WITH NO DATA pass that runs
// before parsing.
//
// Both passes share one scanner, so they agree on which semicolons are top level: a
// semicolon inside a '...' string, a "..." identifier, a -- or /* */ comment (which do
// not nest), a $tag$...$tag$ body, or the BEGIN ... END body of a CREATE TRIGGER
// statement does not split.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keldorn::sql::parser {

// The byte offsets of the top-level semicolons of `text`, in order.
std::vector<std::size_t> top_level_semicolons(std::string_view text);

// The offset of the first top-level semicolon of `text`, or its size when it has none.
std::size_t first_top_level_semicolon(std::string_view text);

// The offset of the first top-level semicolon of `text` or of the first ")" outside
// those constructs that closes no parenthesis `text` opens, whichever comes first; its
// size when it has neither.
std::size_t first_semicolon_or_unopened_paren(std::string_view text);

// A byte range [start, end) of the text between two top-level semicolons.
struct ScriptPiece {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const ScriptPiece&) const = default;
};

// The pieces of the script; empty and white-space-only pieces are dropped.
std::vector<ScriptPiece> split_script(std::string_view text);

struct NoDataMarks {
  std::string prepared;     // the text with each cut WITH NO DATA suffix removed
  std::vector<bool> marks;  // one per CREATE MATERIALIZED VIEW statement, true when cut
};

NoDataMarks extract_no_data_marks(std::string_view sql);

// True when the statement text, after leading white space and comments, begins
// CREATE [OR REPLACE] [TEMPORARY | TEMP] MATERIALIZED VIEW (any letter case).
bool is_create_matview_text(std::string_view text);

// When the text ends in WITH NO DATA (whitespace-separated, any case), the length of
// the text to keep; std::nullopt otherwise.
std::optional<std::size_t> cut_with_no_data(std::string_view text);

// For a lower-cased text: the rest after `word` and the white space that follows,
// when the text starts with the word followed by white space or its end.
std::optional<std::string_view> strip_leading_word(std::string_view text, std::string_view word);

}  // namespace keldorn::sql::parser
