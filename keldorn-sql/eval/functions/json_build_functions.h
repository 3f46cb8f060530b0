// The JSON construction and utility functions: TO_JSON, ROW_TO_JSON, the BUILD_ARRAY and
// BUILD_OBJECT families, JSON_OBJECT, PRETTY and JSON_VALID. The dispatcher has checked
// the counts it owns and answered NULL where the name's NULL rule says so; each function
// reads the flag at entry and again once its result is built, sharing one poll across
// its conversions. Called on the evaluating thread only.
#pragma once

#include "keldorn-sql/eval/functions/function_args.h"
#include "keldorn-sql/eval/functions/function_name.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// TO_JSON(B), ROW_TO_JSON(B), JSON(B)_BUILD_ARRAY, JSON(B)_BUILD_OBJECT and JSON_OBJECT;
// the JSONB_ spellings give JSONB, the others JSON.
SqlResult<Value> eval_json_build(ScalarFunction fn, const FunctionArgs& args);

// JSON_PRETTY / JSONB_PRETTY: the document as indented TEXT.
SqlResult<Value> eval_jsonb_pretty(const FunctionArgs& args);

// JSON_VALID: TRUE for TEXT or JSON that parses, FALSE for anything else (JSONB too).
SqlResult<Value> eval_json_valid(const FunctionArgs& args);

}  // namespace keldorn::sql
