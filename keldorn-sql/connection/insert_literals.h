// The literal INSERT fast path's two operations. A single-row INSERT whose VALUES list
// holds only plain literals (quoted text, decimal numbers, TRUE, FALSE, NULL) is known
// by its shape: the same text up to VALUES followed by " ($1, $2, ...)", with the
// literals taken out as parameter values. All INSERTs of one shape share the statement
// cache's entry under that text, which holds the parse of the first of them with its
// literals made parameters; the later ones run it with their own literals, unparsed.
// Anything outside that narrow form is left alone: the caller runs the text as written.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct InsertLiterals {
  std::string rewritten_sql;
  std::vector<Value> values;  // Integer, Real, Text, Boolean or Null, in written order
};

std::optional<InsertLiterals> extract_insert_literals(std::string_view sql);

// The parsed INSERT with each literal of its one VALUES row replaced by the parameter
// of its position, $1 first; nothing unless that row holds exactly as many plain
// literals as `values`, each of its value's kind (a minus before a number included).
std::optional<Statement> parameterise_insert_literals(Statement parsed,
                                                      std::span<const Value> values);

}  // namespace keldorn::sql
