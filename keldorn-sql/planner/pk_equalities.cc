/*
 * Matches a WHERE clause against one fixed shape to get the values of a point lookup.
 * pk_values_from_filter refuses keys with an unsuitable collation, then passes a vector of empty
 * slots to collect_pk_equalities, which recurses through ANDs and fills them in whatever order the
 * filter names the columns. Literals are copied as written and parameters stay indexes, so nothing
 * is coerced to a column's type here.
 */
#include "keldorn-sql/planner/pk_equalities.h"

namespace keldorn::sql {

namespace {

// Folds only A to Z, by adding 32 ('A', 65, becomes 'a', 97); other bytes must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The key-order index of a column expression naming a key column.
std::optional<std::size_t> key_index_of(const Expr& e, const TableSchema& schema) {
  const auto* column = e.get_if<Expr::Column>();
  if (!column) return std::nullopt;
  for (std::size_t i = 0; i < schema.primary_key.size(); ++i) {
    if (ascii_iequal(schema.columns[schema.primary_key[i]].name, column->name)) return i;
  }
  return std::nullopt;
}

std::optional<KeySlotValue> constant_of(const Expr& e) {
  if (const auto* literal = e.get_if<Expr::Literal>()) return KeySlotValue(literal->value);
  if (const auto* parameter = e.get_if<Expr::Parameter>()) {
    return KeySlotValue(ParameterRef{parameter->index});
  }
  return std::nullopt;
}

}  // namespace

// Slots filled before a false return stay filled, so the caller must then discard the vector.
bool collect_pk_equalities(const Expr& filter, const TableSchema& schema,
                           std::vector<std::optional<KeySlotValue>>& slots) {
  const auto* binary = filter.get_if<Expr::BinaryOp>();
  if (!binary) return false;
  if (binary->op == BinaryOperator::And) {
    return collect_pk_equalities(*binary->left, schema, slots) &&
           collect_pk_equalities(*binary->right, schema, slots);
  }
  if (binary->op != BinaryOperator::Eq) return false;
  auto key = key_index_of(*binary->left, schema);
  auto constant = constant_of(*binary->right);
  // Both halves are looked up again for `5 = id`, so a key never pairs with a constant from a
  // mismatched first try.
  if (!key || !constant) {
    key = key_index_of(*binary->right, schema);
    constant = constant_of(*binary->left);
  }
  // An occupied slot refuses even the same value again: id = 5 AND id = 5 returns false.
  if (!key || !constant || *key >= slots.size() || slots[*key]) return false;
  slots[*key] = std::move(*constant);
  return true;
}

std::optional<std::vector<KeySlotValue>> pk_values_from_filter(const Expr& filter,
                                                               const TableSchema& schema) {
  if (schema.primary_key.empty()) return std::nullopt;
  for (std::uint16_t position : schema.primary_key) {
    const ColumnSchema& column = schema.columns[position];
    if (column.data_type.tag == ValueTag::Text && column.collation != Collation::Binary) {
      return std::nullopt;
    }
    if (column.data_type.tag == ValueTag::Interval &&
        column.collation == Collation::IntervalLength) {
      return std::nullopt;
    }
  }
  std::vector<std::optional<KeySlotValue>> slots(schema.primary_key.size());
  if (!collect_pk_equalities(filter, schema, slots)) return std::nullopt;
  std::vector<KeySlotValue> values;
  for (auto& slot : slots) {
    // With key (a, b), the filter a = 1 leaves slots[1] empty and ends here.
    if (!slot) return std::nullopt;
    values.push_back(std::move(*slot));
  }
  return values;
}

}  // namespace keldorn::sql
