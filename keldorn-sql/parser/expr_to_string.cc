/*
 * Writes an expression tree as text into one shared string, which is appended to and never read
 * back. Control alternates between append, which secures stack room, and append_node, which writes
 * one node and calls append for its operands. Subqueries and argument lists come back through
 * append as well, so each nested expression gets its own headroom step. Select items, ORDER BY and
 * GROUP BY terms are compared by this text, so a change in spelling here can change which of them
 * match.
 */
#include "keldorn-sql/parser/expr_to_string.h"

#include <fmt/format.h>

#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/parser/query.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {

namespace {

void append(std::string& out, const Expr& e);

// A subquery names itself by its SELECT list, first FROM name and WHERE.
void append_select(std::string& out, const SelectStmt& select) {
  out += "(SELECT ";
  for (std::size_t i = 0; i < select.columns.size(); ++i) {
    if (i) out += ", ";
    const SelectItem& item = select.columns[i];
    // A star item has no expression to render, so it is written as a bare * and the loop moves on
    // before reading the expression or alias.
    if (item.kind != SelectItem::Kind::Expr) {
      out += '*';
      continue;
    }
    append(out, item.expr);
    if (item.alias) {
      out += " AS ";
      out += *item.alias;
    }
  }
  if (select.from) {
    out += " FROM ";
    out += *select.from;
  }
  if (select.where_clause) {
    out += " WHERE ";
    append(out, *select.where_clause);
  }
  out += ')';
}

void append_args(std::string& out, const std::vector<Expr>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    append(out, args[i]);
  }
}

void append_node(std::string& out, const Expr& e) {
  switch (e.kind()) {
    case Expr::Kind::Literal:
      out += display_value(e.get_if<Expr::Literal>()->value);
      return;
    case Expr::Kind::Column:
      out += e.get_if<Expr::Column>()->name;
      return;
    case Expr::Kind::QualifiedColumn: {
      const auto& q = *e.get_if<Expr::QualifiedColumn>();
      out += q.table;
      out += '.';
      out += q.column;
      return;
    }
    case Expr::Kind::BinaryOp: {
      const auto& b = *e.get_if<Expr::BinaryOp>();
      append(out, *b.left);
      out += ' ';
      out += binary_operator_text(b.op);
      out += ' ';
      append(out, *b.right);
      return;
    }
    case Expr::Kind::Function: {
      const auto& f = *e.get_if<Expr::Function>();
      out += f.name;
      if (f.distinct) {
        out += "(DISTINCT ";
        append_args(out, f.args);
        // COUNT stored as a call without arguments gets the same text as a CountStar node, so the
        // two forms compare equal by text.
        out += ')';
      } else if (f.args.empty() && f.name == "COUNT") {
        out += "(*)";
      } else {
        out += '(';
        append_args(out, f.args);
        out += ')';
      }
      if (f.filter) {
        out += " FILTER (WHERE ";
        append(out, *f.filter);
        out += ')';
      }
      return;
    }
    case Expr::Kind::CountStar:
      out += "COUNT(*)";
      return;
    // Only the name and arguments are written, so calls that differ just in their window share one
    // text.
    case Expr::Kind::WindowFunction: {
      const auto& w = *e.get_if<Expr::WindowFunction>();
      out += w.name;
      out += '(';
      append_args(out, w.args);
      out += ')';
      return;
    }
    case Expr::Kind::ScalarSubquery:
      append_select(out, *e.get_if<Expr::ScalarSubquery>()->subquery);
      return;
    case Expr::Kind::Exists: {
      const auto& x = *e.get_if<Expr::Exists>();
      out += x.negated ? "NOT EXISTS " : "EXISTS ";
      append_select(out, *x.subquery);
      return;
    }
    case Expr::Kind::InSubquery: {
      const auto& in = *e.get_if<Expr::InSubquery>();
      append(out, *in.expr);
      out += in.negated ? " NOT IN " : " IN ";
      append_select(out, *in.subquery);
      return;
    }
    // All remaining kinds collapse to the same mark, so equal text does not prove equal
    // expressions: a + CAST(b) and a + CASE both end in ?.
    default:
      out += '?';
      return;
  }
}

// Recursion must enter here rather than through append_node, or deep nesting would run without the
// headroom step.
void append(std::string& out, const Expr& e) {
  platform::with_stack_headroom([&] { append_node(out, e); });
}

}  // namespace

std::string expr_to_string(const Expr& expr) {
  std::string out;
  append(out, expr);
  return out;
}

}  // namespace keldorn::sql
