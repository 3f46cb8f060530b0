// The keywords that end an expression list or a FROM item instead of naming a column,
// an alias or a table.
#pragma once

#include <string_view>

namespace keldorn::sql::parser {

// A word that may not be used as an implicit (AS-less) alias of a select item or table.
bool is_reserved_for_alias(std::string_view word);

// A word that may not stand alone as a column name in an expression.
bool is_reserved_for_identifier(std::string_view word);

// A word that names a date/time field (EXTRACT, INTERVAL); returns its upper case.
bool is_date_time_field(std::string_view word);

}  // namespace keldorn::sql::parser
