#include "keldorn-sql/eval/functions/argument_text.h"

#include <fmt/format.h>

#include "keldorn-sql/eval/functions/type_errors.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

SqlResult<std::string_view> argument_text(const Value& v, std::string& scratch,
                                          const buffer::CancelFlag*) {
  if (v.tag() == ValueTag::Text) return v.as_text();
  scratch.clear();
  return std::unexpected(not_available_yet(
      fmt::format("the text form of a {} argument", arg_type_name(v)), "expression evaluation"));
}

}  // namespace keldorn::sql
