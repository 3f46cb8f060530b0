/*
 * Joins name parts with dots; the parts a and "b.c" give a.b.c, so the text cannot be split back
 * reliably.
 */
#include "keldorn-sql/parser/names.h"

namespace keldorn::sql::parser {

std::string object_name_text(const ObjectName& name) {
  std::string out;
  for (std::size_t i = 0; i < name.parts.size(); ++i) {
    if (i) out.push_back('.');
    out += name.parts[i].value;
  }
  return out;
}

}  // namespace keldorn::sql::parser
