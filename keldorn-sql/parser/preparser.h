// The pre-parser for the two statements the grammar does not give the engine in the
// shape it needs: REFRESH MATERIALIZED VIEW [CONCURRENTLY] name and
// REINDEX [DATABASE | TABLE name | INDEX name | name]. It looks at the raw text of one
// statement before the parser does; every other text is declined.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "keldorn-sql/parser/parse_error.h"

namespace keldorn::sql::parser {

struct PreparseDeclined {
  bool operator==(const PreparseDeclined&) const = default;
};

struct PreparsedRefresh {
  std::string name;  // lower-cased
  bool concurrently = false;
  bool operator==(const PreparsedRefresh&) const = default;
};

struct ReindexTarget {
  enum class Kind { All, Table, Index, TableOrIndex };
  Kind kind = Kind::All;
  std::string name;  // the name's parts joined with "." as written; empty for All
  bool operator==(const ReindexTarget&) const = default;
};

// A refusal with the engine's own text; `Parse` and `Unsupported` name the SQL error
// kind it becomes.
struct PreparseRefusal {
  enum class Kind { Parse, Unsupported };
  Kind kind = Kind::Parse;
  std::string message;
  bool operator==(const PreparseRefusal&) const = default;
};

inline constexpr std::string_view kRefreshNeedsName = "REFRESH MATERIALIZED VIEW requires a name";
inline constexpr std::string_view kReindexUsage =
    "REINDEX [DATABASE] or REINDEX [TABLE | INDEX] name";

// A ParseError alternative is a tokenizer or parser failure of the REINDEX text, to be
// reported as "sql parser error: {}".
using PreparseResult =
    std::variant<PreparseDeclined, PreparsedRefresh, ReindexTarget, PreparseRefusal, ParseError>;

PreparseResult preparse_statement(std::string_view sql);

}  // namespace keldorn::sql::parser
