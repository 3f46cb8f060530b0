// Early-return helpers for the engine's std::expected results (engine sources only):
// the one way a failure travels up through the engine's own steps.
#pragma once

#define MEM_CONCAT_INNER(a, b) a##b
#define MEM_CONCAT(a, b) MEM_CONCAT_INNER(a, b)

// Declares `var` from a result, or returns its error.
#define MEM_TRY(var, expr)                                               \
  auto MEM_CONCAT(var, _result) = (expr);                                \
  if (!MEM_CONCAT(var, _result))                                         \
    return std::unexpected(std::move(MEM_CONCAT(var, _result).error())); \
  auto var = std::move(*MEM_CONCAT(var, _result))

// Evaluates a result for its error only.
#define MEM_CHECK(expr)                                                                 \
  do {                                                                                  \
    auto mem_check_result = (expr);                                                     \
    if (!mem_check_result) return std::unexpected(std::move(mem_check_result.error())); \
  } while (0)
