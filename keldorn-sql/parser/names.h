// Object names as plain text.
#pragma once

#include <string>

#include "keldorn-sql/parser/ast.h"

namespace keldorn::sql::parser {

// The identifier parts joined with "." as written: quoted parts without their quotes,
// no case folding.
std::string object_name_text(const ObjectName& name);

}  // namespace keldorn::sql::parser
