/*
 * Decides from a call's name and arguments whether its result can change between runs, and
 * searches trees for the first such call. is_volatile_call settles what it can by name and
 * argument count, then looks at the first argument. visit_call applies it to each node the shared
 * walkers offer, with `found` serving as both the answer and the stop signal.
 */
#include "keldorn-sql/parser/volatile_calls.h"

#include <array>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/parser/expr_analysis.h"

namespace keldorn::sql {

namespace {

constexpr std::array<std::string_view, 12> kAlwaysVolatile = {
    "NOW",
    "RAND",
    "RANDOM",
    "LOCALTIME",
    "AT_TIMEZONE",
    "CURRENT_DATE",
    "CURRENT_TIME",
    "LOCALTIMESTAMP",
    "CLOCK_TIMESTAMP",
    "CURRENT_TIMESTAMP",
    "STATEMENT_TIMESTAMP",
    "TRANSACTION_TIMESTAMP",
};

bool is_now_text(std::string_view text) {
  while (!text.empty() && base::is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && base::is_ascii_space(text.back())) text.remove_suffix(1);
  return base::ascii_iequals(text, "now");
}

bool visit_call(const Expr& e, std::optional<std::string>& found) {
  // Keeps the first name even if the walker offers more nodes after a false.
  if (found) return false;
  if (const auto* f = e.get_if<Expr::Function>();
      f != nullptr && is_volatile_call(f->name, f->args)) {
    found = f->name;
    return false;
  }
  return true;
}

}  // namespace

bool is_volatile_function(std::string_view name, std::size_t arg_count) {
  if (name == "AGE") return arg_count == 1;
  for (std::string_view candidate : kAlwaysVolatile) {
    if (candidate == name) return true;
  }
  return false;
}

bool is_volatile_call(std::string_view name, std::span<const Expr> args) {
  if (is_volatile_function(name, args.size())) return true;
  if (name != "DATE" && name != "TIME" && name != "DATETIME") return false;
  if (args.empty()) return true;
  // Only a text literal in first place is compared, with case and outer spaces ignored: DATE(' Now
  // ') counts, DATE(col) does not.
  const auto* literal = args.front().get_if<Expr::Literal>();
  return literal != nullptr && literal->value.tag() == ValueTag::Text &&
         is_now_text(literal->value.as_text());
}

void find_volatile_call(const Expr& expr, std::optional<std::string>& found) {
  if (found) return;
  visit_expr_tree(expr, [&](const Expr& e) { return visit_call(e, found); });
}

void find_volatile_call(const SelectStmt& select, std::optional<std::string>& found) {
  if (found) return;
  walk_select_exprs(select, [&](const Expr& e) { return visit_call(e, found); });
}

}  // namespace keldorn::sql
