#include "keldorn-sql/executor/correlated/keyed_slot_lookup.h"

#include <utility>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/correlated/decorrelation_analysis.h"
#include "keldorn-sql/executor/correlated/where_probes.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/expr_operands.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

// Kinds that meet each other through value_eq alone: no cast, no failure, so the keyed
// read finds exactly the inner rows whose `inner = outer` the run per row finds true.
bool plainly_comparable(const Value& v) {
  switch (v.tag()) {
    case ValueTag::Null:
    case ValueTag::Integer:
    case ValueTag::Real:
    case ValueTag::Text:
    case ValueTag::Blob:
    case ValueTag::Boolean:
      return true;
    default:
      return false;
  }
}

// The indexed rows hold the key values first (and an IN's value next).
bool inner_keys_plainly_comparable(std::span<const Row> rows, std::size_t keys) {
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < keys && i < row.size(); ++i) {
      if (!plainly_comparable(row[i])) return false;
    }
  }
  return true;
}

// An aggregate's groups are told apart under each inner key column's collation: a key
// compared under another one could find one group where the run per row counts only
// part of it, unless the groups are as fine as binary comparison makes them.
bool groups_follow_keys(std::span<const CorrelationKey> keys, const TableSchema& inner) {
  for (const CorrelationKey& key : keys) {
    const auto grouped = static_cast<std::uint8_t>(
        inner.columns[*column_position(inner, key.inner_column)].collation);
    if (grouped != static_cast<std::uint8_t>(Collation::Binary) && grouped != key.collation) {
      return false;
    }
  }
  return true;
}

// A run per row finds its inner rows through the primary key or an index led by a key
// column, which costs less than one read of the whole inner table when the outer rows
// are few: the keyed read is for keys no index serves.
bool an_index_serves_keys(std::span<const CorrelationKey> keys, const TableSchema& inner) {
  auto is_key = [&](std::size_t position) {
    for (const CorrelationKey& key : keys) {
      if (column_position(inner, key.inner_column) == position) return true;
    }
    return false;
  };
  if (!inner.primary_key.empty() && is_key(inner.primary_key[0])) return true;
  for (const IndexDef& index : inner.indexes) {
    if (!index.kind.is_btree() || index.predicate_expr || index.key_parts.empty()) continue;
    const auto* column = std::get_if<ColumnKey>(&index.key_parts[0]);
    if (column != nullptr && is_key(column->position)) return true;
  }
  return false;
}

// The run per row evaluates an EXISTS's items on each matching row; literals cannot fail.
bool selects_literals(const SelectStmt& sub) {
  for (const SelectItem& item : sub.columns) {
    if (item.kind != SelectItem::Kind::Expr || item.expr.kind() != Expr::Kind::Literal) {
      return false;
    }
  }
  return true;
}

// An IN's left operand evaluated once per row, by itself: no slot of another subquery,
// no volatile call.
bool reads_no_slot(const Expr& e) {
  if (e.kind() == Expr::Kind::InputRef) return false;
  return for_each_operand(
      e, [](const Expr& operand) { return reads_no_slot(operand); },
      [](const Box<SelectStmt>&) { return false; });
}

// The IN's item names the inner table's column, not an outer one.
bool selects_inner_column(const SelectStmt& sub, const TableSchema& inner) {
  std::vector<ColumnRef> refs;
  collect_named_column_refs(sub.columns[0].expr, refs);
  const InnerSource source = inner_source_of(sub, inner);
  for (const ColumnRef& ref : refs) {
    if (ref.qualifier && !names_inner_source(*ref.qualifier, source)) return false;
  }
  return true;
}

// A keyed read that failed leaves every row to the run per row, unless the statement
// was cancelled meanwhile.
SqlResult<std::shared_ptr<const KeyedSlotLookup>> dropped(const LookupContext& ctx) {
  if (buffer::is_cancelled(ctx.cancel)) return std::unexpected(interrupted_error());
  return nullptr;
}

}  // namespace

SqlResult<std::shared_ptr<const KeyedSlotLookup>> KeyedSlotLookup::build(const LookupContext& ctx,
                                                                         const CteScope& ctes,
                                                                         const OuterSource& outer,
                                                                         const Expr& node) {
  const auto* scalar = node.get_if<Expr::ScalarSubquery>();
  const auto* exists = node.get_if<Expr::Exists>();
  const auto* in = node.get_if<Expr::InSubquery>();
  if (scalar == nullptr && exists == nullptr && in == nullptr) return nullptr;
  const SelectStmt& sub = scalar != nullptr   ? *scalar->subquery
                          : exists != nullptr ? *exists->subquery
                                              : *in->subquery;
  const TableSchema* inner = subquery_table(sub, *ctx.catalog, ctes);
  if (inner == nullptr || !is_simple_subquery(sub) ||
      !subquery_reads_outer_source(sub, outer, *ctx.catalog)) {
    return nullptr;
  }
  const std::vector<CorrelationKey> keys = correlation_keys_of(sub, *inner, outer);
  if (keys.empty() || has_extra_correlated_conjuncts(sub, outer, *inner) ||
      an_index_serves_keys(keys, *inner)) {
    return nullptr;
  }
  auto made = std::make_shared<KeyedSlotLookup>();
  for (const CorrelationKey& key : keys) made->key_positions_.push_back(key.outer_position);
  if (scalar != nullptr) {
    auto shape = classify_scalar_subquery(sub, *inner);
    if (!shape || (shape->aggregate && !groups_follow_keys(keys, *inner))) return nullptr;
    auto lookup = build_scalar_lookup(ctx, sub, *inner, keys, outer, std::move(*shape));
    if (!lookup) return dropped(ctx);
    if (!inner_keys_plainly_comparable(lookup->rows.rows(), keys.size())) return nullptr;
    made->lookup_ = std::move(*lookup);
  } else if (in != nullptr) {
    if (!reads_no_slot(*in->expr) || contains_volatile_call(*in->expr) ||
        !is_keyable_in_subquery(sub, *inner) || !selects_inner_column(sub, *inner)) {
      return nullptr;
    }
    const ColumnMap outer_columns = build_column_map(outer.table->columns);
    auto probe = probe_of_conjunct(ConjunctScope{ctx, ctes, outer, outer_columns}, node);
    if (!probe) return dropped(ctx);
    auto* made_in = *probe ? std::get_if<InProbe>(&**probe) : nullptr;
    if (made_in == nullptr ||
        !inner_keys_plainly_comparable(made_in->lookup.present.rows(), keys.size() + 1)) {
      return nullptr;
    }
    made->lookup_ = In{std::move(made_in->lookup), *in->expr, in->negated};
  } else {
    if (!selects_literals(sub)) return nullptr;
    auto lookup = build_exists_lookup(ctx, sub, *inner, keys, outer);
    if (!lookup) return dropped(ctx);
    if (!inner_keys_plainly_comparable(lookup->rows.rows(), keys.size())) return nullptr;
    made->lookup_ = Exists{std::move(*lookup), exists->negated};
  }
  return made;
}

SqlResult<std::optional<Value>> KeyedSlotLookup::value(const EvalCall& call) const {
  std::span<const Value> row = call.context.row;
  for (std::size_t p : key_positions_) {
    if (p >= row.size() || !plainly_comparable(row[p])) return std::optional<Value>();
  }
  if (const auto* scalar = std::get_if<ScalarLookup>(&lookup_)) {
    return scalar_value_for_row(*scalar, row);
  }
  if (const auto* in = std::get_if<In>(&lookup_)) {
    auto left = eval_expr(in->left, call);
    if (!left) return std::unexpected(std::move(left.error()));
    if (!plainly_comparable(*left)) return std::optional<Value>();
    std::vector<Value> scratch;
    for (std::size_t p : key_positions_) scratch.push_back(row[p]);
    auto answer = correlated_in_value(in->lookup, in->negated, scratch,
                                      [&]() -> SqlResult<Value> { return *left; });
    if (!answer) return std::unexpected(std::move(answer.error()));
    return std::optional<Value>(std::move(*answer));
  }
  const Exists& x = std::get<Exists>(lookup_);
  auto found = x.lookup.rows.contains(row);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::optional<Value>(Value::boolean(*found != x.negated));
}

}  // namespace keldorn::sql
