// Stored SQL texts carried over to a new name of a relation or a column, token by
// token: string literals, comments, keywords and longer identifiers that merely
// contain the name are never touched.
//
// For a relation only names that plainly stand for it change: the word after FROM,
// JOIN, INTO, UPDATE or TABLE, and a qualifier (`old.column`). Any other appearance of
// the name (an alias, a column, a name after a comma, a quoted spelling) could mean
// something else, so the text is refused as a whole rather than guessed at. For a
// column of one table's own expression (a CHECK, a generated column) every unquoted
// reference changes, qualified or not; a function of that name does not.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keldorn::sql {

// The text with `old_name` replaced by `new_name` (both ASCII lower case, the new one
// a plain identifier); the text unchanged when it never names the relation; none when
// a mention cannot be told apart from another meaning, or the text does not tokenize.
std::optional<std::string> rename_relation_in_sql(std::string_view sql, std::string_view old_name,
                                                  std::string_view new_name);

// The expression text with the column renamed (both names ASCII lower case, the new
// one a plain identifier); none when it does not tokenize or names the column quoted.
std::optional<std::string> rename_column_in_sql(std::string_view sql, std::string_view old_name,
                                                std::string_view new_name);

}  // namespace keldorn::sql
