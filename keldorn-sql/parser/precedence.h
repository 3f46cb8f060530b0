// Binding strengths of the SQL operators (higher binds tighter; all infix operators
// associate to the left), shared by the parser and by the renderer, which adds
// parentheses only where these say the tree could not be read back otherwise.
#pragma once

#include <string_view>

namespace keldorn::sql::parser::prec {

inline constexpr int kPeriod = 200;
inline constexpr int kDoubleColon = 140;
inline constexpr int kBracket = 130;
inline constexpr int kCollate = 120;
inline constexpr int kAtTimeZone = 110;
inline constexpr int kCaret = 100;
inline constexpr int kMulDiv = 90;
inline constexpr int kPlusMinus = 80;
inline constexpr int kXor = 75;
inline constexpr int kPgOther = 70;
inline constexpr int kBetweenLike = 60;
inline constexpr int kComparison = 50;
inline constexpr int kIs = 40;
inline constexpr int kUnaryNot = 30;
inline constexpr int kAnd = 20;
inline constexpr int kOr = 10;
// Prefix + and - and the other symbolic prefix operators parse their operand here.
inline constexpr int kUnarySign = 90;

// The precedence of an infix operator by its text (symbols as written, keywords in
// upper case). Every operator text not listed is a custom operator at kPgOther.
int binary_operator(std::string_view op);

}  // namespace keldorn::sql::parser::prec
