/*
 * Routes a recognised function to the operation that computes it, as one switch with no state of
 * its own. Families whose members share argument handling receive `fn` and choose again inside,
 * while simpler functions are called directly, with a flag where two names share one body. The
 * results and errors of those operations are returned unchanged.
 */
#include "keldorn-sql/eval/functions/scalar_dispatch.h"

#include "keldorn-sql/eval/functions/clock_functions.h"
#include "keldorn-sql/eval/functions/datetime_construction_functions.h"
#include "keldorn-sql/eval/functions/datetime_conversion_functions.h"
#include "keldorn-sql/eval/functions/fulltext_functions.h"
#include "keldorn-sql/eval/functions/json_functions.h"
#include "keldorn-sql/eval/functions/json_path_functions.h"
#include "keldorn-sql/eval/functions/numeric_functions.h"
#include "keldorn-sql/eval/functions/string_functions.h"
#include "keldorn-sql/eval/functions/value_choice.h"

namespace keldorn::sql {

// The collation goes only to MIN, MAX, LEAST and GREATEST, the same four that
// uses_argument_collation names. A new function that compares by collation has to be added in both
// places.
SqlResult<Value> run_scalar_function(ScalarFunction fn, const FunctionArgs& args,
                                     std::optional<Collation> collation) {
  using F = ScalarFunction;
  switch (fn) {
    case F::Upper:
      return eval_case_map(args, true);
    case F::Lower:
      return eval_case_map(args, false);
    case F::Trim:
    case F::Ltrim:
    case F::Rtrim:
      // No flag tells the three names apart here: eval_trim picks the side from args.name, so `fn`
      // and that name have to agree.
      return eval_trim(args);
    case F::Instr:
      return eval_instr(args);
    case F::Length:
      return eval_length(args);
    case F::Substr:
    case F::Substring:
      return eval_substr(args);
    case F::Concat:
      return eval_concat(args);
    case F::Replace:
      return eval_replace(args);
    case F::Hex:
      return eval_hex(args);
    case F::Typeof:
      return eval_typeof(args);
    case F::Abs:
      return eval_abs(args);
    case F::Floor:
      return eval_floor_ceil(args, false);
    case F::Ceil:
    case F::Ceiling:
      return eval_floor_ceil(args, true);
    case F::Sign:
      return eval_sign(args);
    case F::Sqrt:
      return eval_sqrt(args);
    case F::Round:
      return eval_round(args);
    case F::Random:
      return eval_random(args);
    case F::Min:
    case F::Max:
      // The flag is true for MIN here but true for GREATEST, the larger choice, in the call below.
      // The two have opposite senses and can't be swapped.
      return eval_scalar_min_max(args, fn == F::Min, collation);
    case F::Least:
    case F::Greatest:
      return eval_least_greatest_call(args, fn == F::Greatest, collation);
    case F::Now:
    case F::CurrentDate:
    case F::StatementTimestamp:
    case F::TransactionTimestamp:
    case F::ClockTimestamp:
    case F::CurrentTimestamp:
    case F::LocalTimestamp:
    case F::CurrentTime:
    case F::LocalTime:
      return eval_clock_function(fn, args);
    case F::Date:
    case F::Time:
    case F::Datetime:
    case F::Strftime:
    case F::Julianday:
    case F::Unixepoch:
    case F::Isfinite:
    case F::AtTimezone:
      return eval_datetime_conversion(fn, args);
    case F::Timediff:
    case F::Age:
    case F::DateTrunc:
    case F::DateBin:
    case F::Extract:
    case F::DatePart:
    case F::Datepart:
    case F::MakeDate:
    case F::MakeTime:
    case F::MakeTimestamp:
    case F::MakeInterval:
    case F::JustifyDays:
    case F::JustifyHours:
    case F::JustifyInterval:
      return eval_datetime_construction(fn, args);
    case F::JsonbPathExists:
    case F::JsonbPathMatch:
    case F::JsonbPathQueryArray:
    case F::JsonbPathQueryFirst:
    case F::JsonbPathQueryArrayTz:
    case F::JsonbPathQueryFirstTz:
    case F::JsonbPathQueryTz:
    case F::JsonbPathExistsTz:
    case F::JsonbPathMatchTz:
      // Only the JSONB_PATH_* names take this way. JSON_VALUE, JSON_QUERY and JSON_EXISTS have no
      // case of their own and go through the default.
      return eval_jsonb_path_function(fn, args);
    case F::Strip:
    case F::Setweight:
    case F::Numnode:
    case F::TsLexize:
    case F::TsHeadline:
    case F::TsRank:
    case F::TsRankCd:
      return eval_fulltext_function(fn, args);
    case F::ToTsvector:
    case F::ToTsquery:
    case F::PlaintoTsquery:
    case F::PhrasetoTsquery:
    case F::WebsearchToTsquery:
      return eval_text_search_constructor(fn, args);
    // Whatever has no case above is taken to be a JSON function. A new enumerator of another
    // family needs its own case, and because a default exists, the compiler's usual warning about
    // unhandled enumerators will not point out that it was left out.
    default:
      return eval_json_function(fn, args);
  }
}

}  // namespace keldorn::sql
