// The text of a multi-row INSERT's VALUES list, so that a batch's rows are written by a
// few statements rather than one statement a row. A row is given as its items in order;
// an item "$" is the row's next parameter, numbered on from the rows before it, and any
// other item is written as it is. The parameters of a list of such rows are the rows'
// parameters one row after another.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace keldorn::mem {

// How many rows a batch writes by one statement; the rows a batch has beyond a whole
// number of such statements go one statement a row, so a batch of any size needs only
// two statement texts a table.
inline constexpr std::size_t kRowsPerStatement = 32;

// "(…), (…)" for `rows` copies of `row`.
std::string values_rows(std::span<const std::string_view> row, std::size_t rows);

}  // namespace keldorn::mem
