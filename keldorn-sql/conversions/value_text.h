// The two text forms of a value. The display form (display_value) is what plans,
// messages and JSON functions show; it never fails, and a stored value that cannot be
// decoded shows as a placeholder ("<invalid jsonb>"). The text form (value_to_text) is
// CAST AS TEXT, `||` and the string functions: NULL is empty, a blob is bare hex, and
// decoding failures are errors. The interruptible twin polls the cancellation flag at
// its start and every 256 steps of a long rendering.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/datetime/datetime_text.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

std::string display_value(const Value& v);
void append_display_value(std::string& out, const Value& v);

SqlResult<std::string> value_to_text(const Value& v);
SqlResult<std::string> value_to_text_interruptible(const Value& v,
                                                   const buffer::CancelFlag* cancel);

// Reals: integral finite values exactly with one fraction digit (1e23 is
// 99999999999999991611392.0), all others the shortest round-trip digits without an
// exponent (1e-7 is 0.0000001), "NaN", "inf", "-inf".
void append_real_text(std::string& out, double x);
// Vector elements: the shortest single-precision digits without an exponent (1, 0.5).
void append_float_text(std::string& out, float x);

SqlResult<std::string> format_jsonb(std::span<const std::uint8_t> bytes);
SqlResult<std::string> jsonb_to_text_interruptible(std::span<const std::uint8_t> bytes,
                                                   const buffer::CancelFlag* cancel);
SqlResult<std::string> array_to_text(std::span<const Value> elements,
                                     const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
