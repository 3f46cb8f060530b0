/*
 * Checks SQL arguments and hands their bytes or text to the full-text routines, which do the real
 * work. One entry point serves the functions that work on existing vectors, queries and documents,
 * the other the constructors that turn text into a vector or a query. Count errors come first, and
 * NULL in a leading argument gives NULL before its type is looked at. The cancellation flag is
 * passed down wherever the routine takes one, and is tested here around work that does not.
 */
#include "keldorn-sql/eval/functions/fulltext_functions.h"

#include <fmt/format.h>

#include "keldorn-sql/eval/functions/arity.h"
#include "keldorn-sql/eval/functions/text_helpers.h"
#include "keldorn-sql/eval/functions/tsquery_node_count.h"
#include "keldorn-sql/eval/functions/type_errors.h"
#include "keldorn-sql/fts/text_search_config.h"
#include "keldorn-sql/fts/to_tsvector.h"
#include "keldorn-sql/fts/tokenizer.h"
#include "keldorn-sql/fts/ts_headline.h"
#include "keldorn-sql/fts/ts_rank.h"
#include "keldorn-sql/fts/tsquery_builders.h"
#include "keldorn-sql/fts/tsquery_parser.h"
#include "keldorn-sql/fts/tsvector_weights.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/invalid_value_failure.h"

namespace keldorn::sql {

namespace {

using F = ScalarFunction;

// Looks at the length alone and not at the contents. Zero bytes and one to four bytes get
// different messages, and five is the shortest length let through.
SqlResult<void> check_tsvector_header(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return invalid_value_failure("empty tsvector");
  if (bytes.size() < 5) return invalid_value_failure("truncated tsvector header");
  return {};
}

// The type is tested first because as_text is meant for TEXT values; an unknown configuration name
// then fails in the resolver, and its error reaches the caller unchanged.
SqlResult<TextSearchConfig> config_arg(const Value& v) {
  if (v.tag() != ValueTag::Text) return type_mismatch("TEXT (config)", v);
  return resolve_text_search_config(v.as_text());
}

SqlResult<Value> strip(const FunctionArgs& args) {
  if (auto ok = expect_arg_count("strip", args.size(), 1); !ok) return std::unexpected(ok.error());
  const Value& v = args[0];
  if (v.is_null()) return Value::null();
  if (v.tag() != ValueTag::TsVector) return type_mismatch("TSVECTOR", v);
  // Tested before the header, so a cancelled statement reports the interruption even when the
  // value is malformed too.
  if (buffer::is_cancelled(args.cancel)) return std::unexpected(interrupted_error());
  if (auto ok = check_tsvector_header(v.bytes()); !ok) return std::unexpected(ok.error());
  return strip_tsvector(v.bytes(), args.cancel);
}

// A, B, C, D in either case give 3, 2, 1, 0; the refusal shows the first byte.
SqlResult<std::uint8_t> weight_arg(std::string_view text) {
  if (text.size() == 1) {
    switch (text[0]) {
      case 'a':
      case 'A':
        return 3;
      case 'b':
      case 'B':
        return 2;
      case 'c':
      case 'C':
        return 1;
      case 'd':
      case 'D':
        return 0;
      default:
        break;
    }
  }
  // The message prints a byte number, not a letter: 'x' shows 120, 'AB' shows 65 and empty text
  // shows 0. Going through unsigned char keeps bytes above 127 from turning into huge values, so a
  // leading byte C3 shows 195.
  const unsigned first = text.empty() ? 0u : static_cast<unsigned char>(text[0]);
  return invalid_value_failure(fmt::format("unrecognized weight: {}", first));
}

SqlResult<Value> setweight(const FunctionArgs& args) {
  if (args.size() < 2 || args.size() > 3) {
    // Two and three arguments have been let through already, so the count here is never 2 and the
    // check has an error to give. Its message is the one for the two-argument form.
    return std::unexpected(expect_arg_count("setweight", args.size(), 2).error());
  }
  // This looks at the arguments themselves and not inside the array, so a NULL element does not
  // make the result NULL.
  if (args.any_null()) return Value::null();
  if (args[0].tag() != ValueTag::TsVector) return type_mismatch("TSVECTOR", args[0]);
  if (args[1].tag() != ValueTag::Text) return type_mismatch("TEXT", args[1]);
  auto weight = weight_arg(args[1].as_text());
  if (!weight) return std::unexpected(weight.error());
  // Without a lexeme list the whole vector is handed over with the new weight; the list form below
  // takes the filtered routine.
  if (args.size() == 2) return setweight_tsvector(args[0].bytes(), *weight, args.cancel);
  const Value& lexemes = args[2];
  if (lexemes.tag() != ValueTag::Array) return type_mismatch("TEXT[]", lexemes);
  // Every element is checked before the vector is touched, so a bad one fails the call with
  // nothing done. NULL elements and an empty array pass and are left to the filtered routine.
  for (const Value& e : lexemes.as_array()) {
    if (!e.is_null() && e.tag() != ValueTag::Text) return type_mismatch("TEXT[]", e);
  }
  return setweight_tsvector_filtered(args[0].bytes(), *weight, lexemes.as_array(), args.cancel);
}

SqlResult<Value> numnode(const FunctionArgs& args) {
  if (auto ok = expect_arg_count("numnode", args.size(), 1); !ok) {
    return std::unexpected(ok.error());
  }
  const Value& q = args[0];
  if (q.is_null()) return Value::null();
  if (q.tag() != ValueTag::TsQuery) return type_mismatch("TSQUERY", q);
  auto count = tsquery_node_count(q.bytes(), args.cancel);
  if (!count) return std::unexpected(count.error());
  return Value::integer(static_cast<std::int64_t>(*count));
}

SqlResult<Value> ts_lexize(const FunctionArgs& args) {
  if (args.size() != 2)
    return invalid_value_failure("ts_lexize requires 2 arguments (config, word)");
  if (args.any_null()) return Value::null();
  // The configuration is resolved before the word's type is checked, so with both wrong the
  // configuration error is the one reported.
  auto config = config_arg(args[0]);
  if (!config) return std::unexpected(config.error());
  if (args[1].tag() != ValueTag::Text) return type_mismatch("TEXT (word)", args[1]);
  if (buffer::is_cancelled(args.cancel)) return std::unexpected(interrupted_error());
  Value lexeme = lexize_to_value(*config, args[1].as_text());
  // The lexize call takes no cancellation flag, so the flag is read again afterwards and the
  // finished lexeme is dropped if the statement was cancelled meanwhile.
  if (buffer::is_cancelled(args.cancel)) return std::unexpected(interrupted_error());
  return lexeme;
}

SqlResult<Value> ts_headline(const FunctionArgs& args) {
  if (args.size() < 2 || args.size() > 4)
    return invalid_value_failure("ts_headline requires 2 to 4 arguments");
  if (args.any_null()) return Value::null();
  // Index of the document; the query always sits right after it. Two arguments mean document 0 and
  // query 1 with the English configuration. From three on, the first argument names the
  // configuration, so they move to 1 and 2.
  std::size_t document = 0;
  TextSearchConfig config = TextSearchConfig::English;
  if (args.size() >= 3) {
    auto named = config_arg(args[0]);
    if (!named) return std::unexpected(named.error());
    config = *named;
    document = 1;
  }
  if (args[document].tag() != ValueTag::Text) {
    return std::unexpected(SqlError::type_mismatch("TEXT", "non-text"));
  }
  if (args[document + 1].tag() != ValueTag::TsQuery) {
    return std::unexpected(SqlError::type_mismatch("TSQUERY", "non-tsquery"));
  }
  return ts_headline_text(config, args[document].as_text(), args[document + 1].bytes(),
                          args.cancel);
}

// Serves both ranking functions: the flag selects the scoring routine and the name in the count
// message, while the argument rules are shared.
SqlResult<Value> ts_rank(const FunctionArgs& args, bool cover_density) {
  if (args.size() < 2 || args.size() > 3) {
    return invalid_value_failure(
        fmt::format("{} requires 2 or 3 arguments", cover_density ? "ts_rank_cd" : "ts_rank"));
  }
  if (args[0].is_null() || args[1].is_null()) return Value::null();
  if (args[0].tag() != ValueTag::TsVector) return type_mismatch("TSVECTOR", args[0]);
  if (args[1].tag() != ValueTag::TsQuery) return type_mismatch("TSQUERY", args[1]);
  std::uint64_t normalization = 0;
  if (args.size() == 3) {
    // A NULL normalization is noticed only after the first two arguments passed their type checks,
    // so a wrong type there wins over this NULL.
    if (args[2].is_null()) return Value::null();
    if (args[2].tag() != ValueTag::Integer) return type_mismatch("INTEGER (norm)", args[2]);
    // The integer is reinterpreted as a set of 64 bits and a negative one is not refused: -1
    // arrives with all bits set.
    normalization = static_cast<std::uint64_t>(args[2].as_integer());
  }
  return cover_density
             ? ts_rank_cd_score(args[0].bytes(), args[1].bytes(), normalization, args.cancel)
             : ts_rank_score(args[0].bytes(), args[1].bytes(), normalization, args.cancel);
}

// Used only for the count message. The default stands for the websearch constructor, so the
// function must be one of the five.
std::string_view constructor_name(ScalarFunction fn) {
  switch (fn) {
    case F::ToTsvector:
      return "to_tsvector";
    case F::ToTsquery:
      return "to_tsquery";
    case F::PlaintoTsquery:
      return "plainto_tsquery";
    case F::PhrasetoTsquery:
      return "phraseto_tsquery";
    default:
      return "websearch_to_tsquery";
  }
}

}  // namespace

// TS_RANK_CD has no case of its own and takes the default, so another name added to this family
// needs a case above it.
SqlResult<Value> eval_fulltext_function(ScalarFunction fn, const FunctionArgs& args) {
  switch (fn) {
    case F::Strip:
      return strip(args);
    case F::Setweight:
      return setweight(args);
    case F::Numnode:
      return numnode(args);
    case F::TsLexize:
      return ts_lexize(args);
    case F::TsHeadline:
      return ts_headline(args);
    case F::TsRank:
      return ts_rank(args, false);
    default:
      return ts_rank(args, true);
  }
}

SqlResult<Value> eval_text_search_constructor(ScalarFunction fn, const FunctionArgs& args) {
  if (args.size() < 1 || args.size() > 2) {
    return invalid_value_failure(fmt::format("{} requires 1 or 2 arguments", constructor_name(fn)));
  }
  if (args.any_null()) return Value::null();
  // The text is the last argument in both forms: index 0 when alone, index 1 after a
  // configuration.
  const Value& text = args[args.size() - 1];
  // Both types are checked before the configuration name is resolved, unlike in config_arg. A call
  // with an unknown name and a non-text document therefore reports the type.
  if (args.size() == 2 && args[0].tag() != ValueTag::Text) {
    return type_mismatch("TEXT (config)", args[0]);
  }
  if (text.tag() != ValueTag::Text) return type_mismatch("TEXT", text);
  TextSearchConfig config = TextSearchConfig::English;
  if (args.size() == 2) {
    auto named = resolve_text_search_config(args[0].as_text());
    if (!named) return std::unexpected(named.error());
    config = *named;
  }
  switch (fn) {
    case F::ToTsvector:
      return eval_to_tsvector(config, text.as_text(), args.cancel);
    case F::ToTsquery:
      return eval_to_tsquery(config, text.as_text(), args.cancel);
    case F::PlaintoTsquery:
      return plain_text_to_tsquery(config, text.as_text(), args.cancel);
    case F::PhrasetoTsquery:
      return text_to_tsquery(config, text.as_text(), args.cancel);
    default:
      return eval_websearch_to_tsquery(config, text.as_text(), args.cancel);
  }
}

}  // namespace keldorn::sql
