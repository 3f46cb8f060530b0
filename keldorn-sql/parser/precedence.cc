/*
 * Compares the text exactly, case included, so an unmatched spelling falls through to kPgOther;
 * for example `||` gives 70.
 */
#include "keldorn-sql/parser/precedence.h"

namespace keldorn::sql::parser::prec {

int binary_operator(std::string_view op) {
  if (op == "OR") return kOr;
  if (op == "AND") return kAnd;
  if (op == "XOR") return kXor;
  if (op == "^") return kCaret;
  if (op == "*" || op == "/" || op == "//" || op == "%" || op == "DIV") return kMulDiv;
  if (op == "+" || op == "-") return kPlusMinus;
  if (op == "=" || op == "==" || op == "<>" || op == "!=" || op == "<" || op == ">" || op == "<=" ||
      op == ">=" || op == "<=>" || op == "<#>" || op == "~" || op == "~*" || op == "!~" ||
      op == "!~*" || op == "~~" || op == "~~*" || op == "!~~" || op == "!~~*") {
    return kComparison;
  }
  if (op == ":=") return kComparison;
  // A schema-qualified operator carries its name inside the brackets, so only the opening
  // `OPERATOR(` is compared and the rest may vary.
  if (op == "MATCH" || op == "NOT MATCH" || op == "OVERLAPS" || op.starts_with("OPERATOR(")) {
    return kBetweenLike;
  }
  return kPgOther;
}

}  // namespace keldorn::sql::parser::prec
