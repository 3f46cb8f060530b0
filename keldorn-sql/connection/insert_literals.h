// The literal INSERT fast path's text pass: a single-row INSERT whose VALUES list holds
// only plain literals (quoted text, decimal numbers, TRUE, FALSE, NULL) is rewritten to
// the same text up to VALUES followed by " ($1, $2, ...)", with the literals taken out
// as parameter values, so that such INSERTs share one parsed statement. Anything
// outside that narrow form is left alone: the caller runs the text as written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct InsertLiterals {
  std::string rewritten_sql;
  std::vector<Value> values;  // Integer, Real, Text, Boolean or Null, in written order
};

std::optional<InsertLiterals> extract_insert_literals(std::string_view sql);

}  // namespace keldorn::sql
