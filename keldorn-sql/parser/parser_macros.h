// Early-return helpers for the parser's std::expected results (parser sources only).
#pragma once

#define KP_CONCAT_INNER(a, b) a##b
#define KP_CONCAT(a, b) KP_CONCAT_INNER(a, b)

// Declares `var` from a Result, or returns its error.
#define KP_TRY(var, expr)                                               \
  auto KP_CONCAT(var, _result) = (expr);                                \
  if (!KP_CONCAT(var, _result))                                         \
    return std::unexpected(std::move(KP_CONCAT(var, _result).error())); \
  auto var = std::move(*KP_CONCAT(var, _result))

// Evaluates a Result or Status for its error only.
#define KP_CHECK(expr)                                                                \
  do {                                                                                \
    auto kp_check_result = (expr);                                                    \
    if (!kp_check_result) return std::unexpected(std::move(kp_check_result.error())); \
  } while (0)
