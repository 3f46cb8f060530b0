/*
 * Maps a BinaryOperator to its member name or its SQL text by using the enum value as an index
 * into one of two constant tables.
 */
#include "keldorn-sql/types/binary_operator.h"

#include <array>

namespace keldorn::sql {

namespace {

// Entries follow the enum's order: Eq has value 5, so index 5 holds "Eq" here and "=" in
// kBinaryTexts. A missing entry still compiles, shifting the later ones and leaving an empty view
// at the end.
constexpr std::array<std::string_view, kBinaryOperatorCount> kBinaryNames = {
    "Add",
    "Sub",
    "Mul",
    "Div",
    "Mod",
    "Eq",
    "NotEq",
    "Lt",
    "Gt",
    "LtEq",
    "GtEq",
    "And",
    "Or",
    "Concat",
    "JsonGet",
    "JsonGetText",
    "JsonPath",
    "JsonPathText",
    "JsonContains",
    "JsonContainedBy",
    "JsonHasKey",
    "JsonHasAnyKey",
    "JsonHasAllKeys",
    "JsonDeletePath",
    "JsonPathExists",
    "JsonPathMatch",
    "JsonPathExistsTz",
    "JsonPathMatchTz",
    "VectorL2",
    "VectorInner",
    "VectorCosine",
};

constexpr std::array<std::string_view, kBinaryOperatorCount> kBinaryTexts = {
    "+",   "-",  "*",  "/",  "%",     "=",     "<>",  "<",   ">",   "<=", ">=",
    "AND", "OR", "||", "->", "->>",   "#>",    "#>>", "@>",  "<@",  "?",  "?|",
    "?&",  "#-", "@?", "@@", "@?_tz", "@@_tz", "<->", "<#>", "<=>",
};

}  // namespace

// op must be a declared member, as the index is not bounds-checked.
std::string_view binary_operator_name(BinaryOperator op) {
  return kBinaryNames[static_cast<std::size_t>(op)];
}

std::string_view binary_operator_text(BinaryOperator op) {
  return kBinaryTexts[static_cast<std::size_t>(op)];
}

}  // namespace keldorn::sql
