#include "keldorn-sql/planner/plan_ann_topk.h"

#include <fmt/format.h>

#include <cmath>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/planner/coerce_key_constant.h"
#include "keldorn-sql/planner/row_constant.h"
#include "keldorn-sql/planner/table_column_lookup.h"
#include "keldorn-sql/planner/vector_order_match.h"

namespace keldorn::sql {

namespace {

// 2^53: every integer of at most this magnitude has a REAL of the same value.
constexpr std::int64_t kExactIntegerLimit = std::int64_t{1} << 53;

enum class Fit : std::uint8_t { Keep, Drop, Residual };

// How a constant fits a filter column of `type`, converted in place when kept. A kept
// value is the one value of the column's kind that the constant equals, so its key
// finds exactly the rows the comparison accepts; a value no row can equal is dropped,
// and one the keys cannot answer for stays in the residual.
Fit fit_filter_value(Value& value, const DataType& type) {
  if (value.is_null()) return Fit::Residual;
  // Intervals compare by length (a month is 30 days), not as their keys are written.
  if (value.tag() == ValueTag::Interval) return Fit::Residual;
  if (value.tag() == type.tag) {
    // A NaN equals nothing, itself included, though its key would find stored NaNs.
    if (type.tag == ValueTag::Real && std::isnan(value.as_real())) return Fit::Drop;
    if (type.tag == ValueTag::Vector && value.as_vector().size() != type.dim) {
      return Fit::Residual;
    }
    return Fit::Keep;
  }
  if (value.tag() == ValueTag::Integer && type.tag == ValueTag::Real) {
    // Judged as an integer: its conversion would round 2^53 + 1 to 2^53 and pass.
    const std::int64_t i = value.as_integer();
    if (i < -kExactIntegerLimit || i > kExactIntegerLimit) return Fit::Residual;
    value = Value::real(static_cast<double>(i));
    return Fit::Keep;
  }
  if (value.tag() == ValueTag::Real && type.tag == ValueTag::Integer) {
    const double v = value.as_real();
    if (!std::isfinite(v)) return Fit::Drop;
    if (std::fabs(v) > static_cast<double>(kExactIntegerLimit)) return Fit::Residual;
    if (v != std::trunc(v)) return Fit::Drop;
    // 2^53 and -2^53 each stand for two integers, which one key cannot both name.
    const auto i = integer_equal_to(v);
    if (!i) return Fit::Residual;
    value = Value::integer(*i);
    return Fit::Keep;
  }
  return Fit::Residual;
}

// The filter column's declared collation as a comparison sees it (1, 2 or 255).
std::uint8_t declared_comparison_collation(const ColumnSchema& column) {
  const auto code = static_cast<std::uint8_t>(column.collation);
  return is_text_collation(code) ? code : kNoCollation;
}

// The served form of one conjunct, or none when it stays residual.
std::optional<AnnFilterValues> served_conjunct(const Expr& conjunct,
                                               const std::vector<std::uint16_t>& filter_columns,
                                               const TableSchema& table, const ColumnMap& map) {
  const Expr* column = nullptr;
  std::vector<const Expr*> candidates;
  if (const auto* in = conjunct.get_if<Expr::InList>(); in != nullptr && !in->negated) {
    column = in->expr.get();
    for (const Expr& e : in->list) candidates.push_back(&e);
  } else if (const auto* eq = conjunct.get_if<Expr::BinaryOp>();
             eq != nullptr && eq->op == BinaryOperator::Eq) {
    column = eq->left.get();
    candidates.push_back(eq->right.get());
  } else {
    return std::nullopt;
  }
  if (!referenced_column_name(*column)) return std::nullopt;
  const auto position = table_column_position(table, *column);
  if (!position) return std::nullopt;
  std::size_t attribute = 0;
  while (attribute < filter_columns.size() && filter_columns[attribute] != *position) ++attribute;
  if (attribute == filter_columns.size()) return std::nullopt;
  const DataType& type = table.columns[*position].data_type;
  const std::uint8_t keyed = declared_comparison_collation(table.columns[*position]);
  AnnFilterValues out{attribute, {}};
  for (const Expr* candidate : candidates) {
    // The keys are collated as the column declares; another collation (an explicit
    // COLLATE on the value) compares otherwise.
    if (comparison_collation(*column, *candidate, map) != keyed) return std::nullopt;
    // Computed once for the keys, a value must be the one the WHERE gets at every row.
    if (!is_row_constant(*candidate)) return std::nullopt;
    auto value = eval_const_expr(*candidate, nullptr);
    if (!value) return std::nullopt;
    switch (fit_filter_value(*value, type)) {
      case Fit::Keep:
        out.values.push_back(std::move(*value));
        break;
      case Fit::Drop:
        break;
      case Fit::Residual:
        return std::nullopt;
    }
  }
  return out;
}

void collect_conjunct_filters(const Expr& expr, const std::vector<std::uint16_t>& filter_columns,
                              const TableSchema& table, const ColumnMap& map,
                              std::vector<AnnFilterValues>& filters, std::vector<Expr>& residual) {
  const Expr* e = &expr;
  while (const auto* conjunction = e->get_if<Expr::BinaryOp>()) {
    if (conjunction->op != BinaryOperator::And) break;
    collect_conjunct_filters(*conjunction->left, filter_columns, table, map, filters, residual);
    e = conjunction->right.get();
  }
  if (auto served = served_conjunct(*e, filter_columns, table, map)) {
    filters.push_back(std::move(*served));
  } else {
    residual.push_back(*e);
  }
}

bool is_integer_primary_key(const TableSchema& table) {
  return table.primary_key.size() == 1 &&
         table.columns[table.primary_key[0]].data_type.tag == ValueTag::Integer;
}

}  // namespace

const IndexDef* find_ann_index(const TableSchema& table, std::uint8_t metric,
                               std::uint16_t position) {
  for (const IndexDef& index : table.indexes) {
    const auto* inverted = std::get_if<IndexKind::Inverted>(&index.kind.node);
    if (inverted == nullptr) continue;
    const auto* ann = std::get_if<InvertedKind::Ann>(&inverted->kind.node);
    if (ann == nullptr || static_cast<std::uint8_t>(ann->metric) != metric) continue;
    if (index.key_parts.size() != 1) continue;
    const auto* key = std::get_if<ColumnKey>(&index.key_parts[0]);
    if (key != nullptr && key->position == position) return &index;
  }
  return nullptr;
}

void collect_ann_filters(const Expr& expr, const std::vector<std::uint16_t>& filter_columns,
                         const TableSchema& table, std::vector<AnnFilterValues>& filters,
                         std::vector<Expr>& residual) {
  const ColumnMap map = build_column_map(table.columns);
  collect_conjunct_filters(expr, filter_columns, table, map, filters, residual);
}

std::optional<Expr> and_conjuncts(std::vector<Expr> conjuncts) {
  if (conjuncts.empty()) return std::nullopt;
  Expr chain = std::move(conjuncts[0]);
  for (std::size_t i = 1; i < conjuncts.size(); ++i) {
    chain = Expr(Expr::BinaryOp{Box<Expr>(std::move(chain)), BinaryOperator::And,
                                Box<Expr>(std::move(conjuncts[i]))});
  }
  return chain;
}

std::vector<AnnFilterKeys> encode_ann_filter_keys(const std::vector<AnnFilterValues>& filters,
                                                  const std::vector<std::uint16_t>& filter_columns,
                                                  const TableSchema& table) {
  std::vector<AnnFilterKeys> out;
  out.reserve(filters.size());
  for (const AnnFilterValues& filter : filters) {
    const Collation collation = table.columns[filter_columns[filter.attribute]].collation;
    AnnFilterKeys keys{filter.attribute, {}};
    for (const Value& value : filter.values) {
      ByteBuffer bytes;
      encode_key_value_collated(value, collation, bytes);
      keys.keys.insert(std::move(bytes));
    }
    out.push_back(std::move(keys));
  }
  return out;
}

SqlResult<std::optional<AnnTopKPlan>> plan_ann_topk(const SelectStmt& select,
                                                    const TableSchema& table) {
  const auto shape = vector_order_shape(select, table);
  if (!shape) return std::nullopt;
  const std::uint16_t dim = shape->column->data_type.dim;
  ColumnMap map = build_column_map(table.columns);
  EvalContext context;
  context.columns = &map;
  auto query = eval_expr(*shape->order->right, context);
  if (!query || query->tag() != ValueTag::Vector) return std::nullopt;
  if (query->as_vector().size() != dim) {
    return std::unexpected(SqlError::invalid_value(fmt::format(
        "ANN query vector dim {} does not match column dim {}", query->as_vector().size(), dim)));
  }
  const IndexDef* index = find_ann_index(table, shape->metric, shape->column->position);
  if (index == nullptr || !is_integer_primary_key(table)) return std::nullopt;
  AnnTopKPlan plan;
  plan.filter_columns = index->ann_filter_cols;
  if (select.where_clause) {
    std::vector<AnnFilterValues> filters;
    std::vector<Expr> residual;
    collect_ann_filters(*select.where_clause, plan.filter_columns, table, filters, residual);
    if (filters.empty()) return std::nullopt;
    plan.residual = and_conjuncts(std::move(residual));
    plan.filters = encode_ann_filter_keys(filters, plan.filter_columns, table);
  }
  auto limit = eval_const_integer(*select.limit, nullptr);
  if (!limit) return std::unexpected(std::move(limit.error()));
  std::int64_t offset = 0;
  if (select.offset) {
    auto value = eval_const_integer(*select.offset, nullptr);
    if (!value) return std::unexpected(std::move(value.error()));
    offset = std::max<std::int64_t>(*value, 0);
  }
  if (*limit < 1) return std::nullopt;
  const auto vector = query->as_vector();
  plan.query_vector.assign(vector.begin(), vector.end());
  plan.vector_column = shape->column->position;
  plan.limit = static_cast<std::uint64_t>(*limit);
  plan.offset = static_cast<std::uint64_t>(offset);
  plan.dim = dim;
  plan.metric = shape->metric;
  plan.nulls_first = select.order_by[0].nulls_first.value_or(true);
  return plan;
}

}  // namespace keldorn::sql
