/*
 * Gives a view of an argument's text; for a non-TEXT value the view points into the caller's
 * scratch, so it lasts only until that string changes or is destroyed.
 */
#include "keldorn-sql/eval/functions/argument_text.h"

#include "keldorn-sql/conversions/value_text.h"

namespace keldorn::sql {

SqlResult<std::string_view> argument_text(const Value& v, std::string& scratch,
                                          const buffer::CancelFlag* cancel) {
  if (v.tag() == ValueTag::Text) return v.as_text();
  auto text = value_to_text_interruptible(v, cancel);
  if (!text) return std::unexpected(std::move(text.error()));
  scratch = std::move(*text);
  return std::string_view(scratch);
}

}  // namespace keldorn::sql
