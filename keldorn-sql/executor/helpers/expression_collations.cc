/*
 * Works out one collation byte per output column or sort term, and turns rows into key rows under
 * such bytes. Both list builders replace the "none" code before a byte leaves them, whether it
 * comes from the column map or from an expression. Bytes and values pair up by position alone, so
 * the order of a list matters as much as its content.
 */
#include "keldorn-sql/executor/helpers/expression_collations.h"

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/types/collation.h"

namespace keldorn::sql {

namespace {

std::uint8_t none_as_binary(std::uint8_t code) {
  return code == kNoCollation ? 0 : code;
}

std::uint8_t column_byte(const ColumnMap& columns, std::size_t position) {
  return position < columns.collations().size() ? none_as_binary(columns.collations()[position])
                                                : 0;
}

using base::ascii_lower;

}  // namespace

std::vector<std::uint8_t> select_output_collations(std::span<const SelectItem> items,
                                                   const ColumnMap& columns) {
  std::vector<std::uint8_t> out;
  out.reserve(items.size());
  for (const SelectItem& item : items) {
    // Any other kind expands to the whole map, so over 3 columns a wildcard followed by one
    // expression gives 4 bytes, more than the reserve counted on.
    if (item.kind != SelectItem::Kind::Expr) {
      for (std::size_t i = 0; i < columns.size(); ++i) out.push_back(column_byte(columns, i));
      continue;
    }
    out.push_back(none_as_binary(expr_collation(item.expr, columns)));
  }
  return out;
}

std::vector<std::uint8_t> order_term_collations(std::span<const OrderByItem> terms,
                                                const ColumnMap& columns) {
  std::vector<std::uint8_t> out;
  out.reserve(terms.size());
  for (const OrderByItem& term : terms) {
    if (term.output_ordinal) {
      out.push_back(column_byte(columns, *term.output_ordinal));
      continue;
    }
    // A name the map cannot resolve is no error: control falls through to the term's own
    // expression, so the term still adds exactly one byte.
    if (term.output_name) {
      if (auto position = columns.resolve_column(ascii_lower(*term.output_name))) {
        out.push_back(column_byte(columns, *position));
        continue;
      }
    }
    out.push_back(none_as_binary(expr_collation(term.expr, columns)));
  }
  return out;
}

Row collated_key_row(std::span<const Value> row, std::span<const std::uint8_t> collations) {
  Row key;
  key.reserve(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    key.push_back(collated_key(row[i], i < collations.size() ? collations[i] : 0));
  }
  return key;
}

}  // namespace keldorn::sql
