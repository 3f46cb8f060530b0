/*
 * Builds the names, lookup keys and collations of a select list as three parallel vectors. Each
 * output column appends one entry to all three, so an output position, such as one found by
 * resolve_order_terms, indexes any of them.
 */
#include "keldorn-sql/executor/helpers/output_columns.h"

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/parser/expr_to_string.h"

namespace keldorn::sql {
namespace {

std::string item_name(const SelectItem& item) {
  switch (item.kind) {
    case SelectItem::Kind::Expr:
      return item.alias ? *item.alias : expr_to_string(item.expr);
    case SelectItem::Kind::AllColumns:
      return "*";
    case SelectItem::Kind::AllFromOld:
      return "old.*";
    case SelectItem::Kind::AllFromNew:
      return "new.*";
  }
  return "*";
}

}  // namespace

OutputColumns expand_output_columns(std::span<const SelectItem> items,
                                    std::span<const ColumnSchema> input,
                                    const ColumnMap& input_map) {
  OutputColumns out;
  for (const SelectItem& item : items) {
    // Every wildcard kind expands to the whole input: * followed by a + 1 AS n over columns a and
    // B gives the keys a, b, n.
    if (item.kind != SelectItem::Kind::Expr) {
      for (const ColumnSchema& c : input) {
        out.names.push_back(c.name);
        out.keys.push_back(base::ascii_lower(c.name));
        out.collations.push_back(static_cast<std::uint8_t>(c.collation));
      }
      continue;
    }
    std::string name = item_name(item);
    // The key is made before the name is moved away on the next line.
    out.keys.push_back(base::ascii_lower(name));
    out.names.push_back(std::move(name));
    std::uint8_t collation = expr_collation(item.expr, input_map);
    out.collations.push_back(collation == kNoCollation ? 0 : collation);
  }
  return out;
}

// Wildcards stay a single name here, so the result has one entry per item.
std::vector<std::string> select_item_names(std::span<const SelectItem> items) {
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const SelectItem& item : items) names.push_back(item_name(item));
  return names;
}

}  // namespace keldorn::sql
