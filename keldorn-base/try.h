// The one way to pass a failure up through std::expected results: TRY(expr) returns
// the error of a failed result and otherwise drops its value; ASSIGN_OR_RETURN(lhs,
// expr) returns the error or moves the value into `lhs` (a declaration such as
// `auto row` or an existing variable). Both evaluate `expr` exactly once, and work in
// any function whose return type is a std::expected constructible from the error.
#pragma once

#include <expected>
#include <utility>

#define KELDORN_TRY_CONCAT_INNER(a, b) a##b
#define KELDORN_TRY_CONCAT(a, b) KELDORN_TRY_CONCAT_INNER(a, b)

#define TRY(expr)                                                    \
  do {                                                               \
    auto&& keldorn_try_result = (expr);                              \
    if (!keldorn_try_result) {                                       \
      return std::unexpected(std::move(keldorn_try_result).error()); \
    }                                                                \
  } while (0)

#define ASSIGN_OR_RETURN(lhs, expr) \
  KELDORN_ASSIGN_OR_RETURN_IMPL(KELDORN_TRY_CONCAT(keldorn_try_result_, __LINE__), lhs, expr)

#define KELDORN_ASSIGN_OR_RETURN_IMPL(result, lhs, expr)          \
  auto result = (expr);                                           \
  if (!result) return std::unexpected(std::move(result).error()); \
  lhs = std::move(*result)
