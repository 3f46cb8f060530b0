#include "keldorn-sql/executor/helpers/point_lookup.h"

#include <algorithm>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/eval/cast_expr.h"
#include "keldorn-sql/executor/helpers/output_columns.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"
#include "keldorn-sql/executor/helpers/stored_row.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/planner/coerce_key_constant.h"
#include "keldorn-sql/planner/conjuncts.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

// A qualifier that is the table's own name or alias; any other one (excluded, new, old,
// another table) is left to the general path and its messages.
bool own_qualifier(std::string_view qualifier, const SelectStmt& select) {
  if (select.from_alias) return ascii_iequals(qualifier, *select.from_alias);
  return ascii_iequals(qualifier, *select.from);
}

// The table position a select item or key operand side reads, as the general path's
// column map resolves it; none for anything but a plain column of this table.
std::optional<std::size_t> column_position(const Expr& expr, const SelectStmt& select,
                                           const ColumnMap& map) {
  if (const auto* column = expr.get_if<Expr::Column>()) {
    auto position = map.resolve_column(column->name);
    if (!position) return std::nullopt;
    return *position;
  }
  if (const auto* qualified = expr.get_if<Expr::QualifiedColumn>()) {
    if (!own_qualifier(qualified->table, select)) return std::nullopt;
    auto position = map.resolve_qualified_column(qualified->table, qualified->column);
    if (!position) return std::nullopt;
    return *position;
  }
  return std::nullopt;
}

bool is_operand(const Expr& expr) {
  return expr.get_if<Expr::Literal>() != nullptr || expr.get_if<Expr::Parameter>() != nullptr;
}

// WHERE is one equality between each key column and an operand, ANDed in any order,
// nothing more: the operands in key order, or none.
std::optional<std::vector<KeyOperand>> where_names_key(const Expr& where, const SelectStmt& select,
                                                       const ColumnMap& map,
                                                       std::span<const std::uint16_t> key) {
  std::vector<const Expr*> conjuncts = split_conjuncts(where);
  if (conjuncts.size() != key.size()) return std::nullopt;
  std::vector<std::optional<KeyOperand>> slots(key.size());
  for (const Expr* conjunct : conjuncts) {
    const auto* eq = conjunct->get_if<Expr::BinaryOp>();
    if (eq == nullptr || eq->op != BinaryOperator::Eq || !eq->left || !eq->right) {
      return std::nullopt;
    }
    const Expr* column = is_operand(*eq->right) ? &*eq->left : &*eq->right;
    const Expr* operand = column == &*eq->left ? &*eq->right : &*eq->left;
    if (!is_operand(*operand)) return std::nullopt;
    auto position = column_position(*column, select, map);
    if (!position) return std::nullopt;
    auto at = std::find(key.begin(), key.end(), *position);
    if (at == key.end()) return std::nullopt;
    auto& slot = slots[static_cast<std::size_t>(at - key.begin())];
    if (slot) return std::nullopt;
    slot = key_operand_of(*operand);
  }
  std::vector<KeyOperand> operands;
  for (auto& slot : slots) operands.push_back(std::move(*slot));
  return operands;
}

// A cast a selected column may go through: to TEXT from a JSON or JSONB column, whose
// text form reads nothing of the session (no zone, no date style).
bool context_free_cast(DataType from, DataType to) {
  return to.tag == ValueTag::Text && (from.tag == ValueTag::Json || from.tag == ValueTag::Jsonb);
}

bool plain_single_table(const SelectStmt& select) {
  return select.from && !select.from_subquery && !select.from_args && !select.from_json_table &&
         select.joins.empty() && !select.distinct && select.where_clause &&
         select.order_by.empty() && !select.limit && !select.offset && select.group_by.empty() &&
         !select.having;
}

}  // namespace

std::optional<PointLookup> PointLookup::compile(const Catalog& catalog, const SelectStmt& select) {
  if (!plain_single_table(select)) return std::nullopt;
  std::string name = ascii_lower(*select.from);
  if (get_view(catalog, name) != nullptr || get_matview(catalog, name) != nullptr ||
      catalog.relation_aliases.contains(name)) {
    return std::nullopt;
  }
  const TableSchema* table = get_table_ci(catalog, name);
  if (table == nullptr || table->primary_key.empty()) return std::nullopt;
  for (std::uint16_t position : table->primary_key) {
    if (!plain_key_column(table->columns[position])) return std::nullopt;
  }
  ColumnMap map = build_column_map(table->columns);
  auto keys = where_names_key(*select.where_clause, select, map, table->primary_key);
  if (!keys) return std::nullopt;

  PointLookup lookup;
  for (const SelectItem& item : select.columns) {
    if (item.kind == SelectItem::Kind::AllColumns) {
      for (std::size_t i = 0; i < table->columns.size(); ++i) {
        lookup.projection_.push_back(i);
        lookup.casts_.emplace_back();
      }
      continue;
    }
    if (item.kind != SelectItem::Kind::Expr) return std::nullopt;
    const Expr* selected = &item.expr;
    std::optional<DataType> cast;
    if (const auto* c = selected->get_if<Expr::Cast>()) {
      cast = c->data_type;
      selected = &*c->expr;
    }
    auto position = column_position(*selected, select, map);
    if (!position) return std::nullopt;
    if (cast && !context_free_cast(table->columns[*position].data_type, *cast)) {
      return std::nullopt;
    }
    lookup.projection_.push_back(*position);
    lookup.casts_.push_back(cast);
  }
  // The general path computes every VIRTUAL column of the row it reads, and reports
  // what fails there, selected or not.
  std::vector<std::size_t> needed = lookup.projection_;
  for (std::size_t i = 0; i < table->columns.size(); ++i) {
    if (table->columns[i].is_virtual()) needed.push_back(i);
  }
  std::sort(needed.begin(), needed.end());
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());

  lookup.tree_ = table->name;
  lookup.keys_ = std::move(*keys);
  for (std::uint16_t position : table->primary_key) {
    lookup.key_types_.push_back(table->columns[position].data_type);
  }
  lookup.layout_ = build_scan_layout(*table, needed);
  lookup.names_ = expand_output_columns(select.columns, table->columns, map).names;
  std::vector<std::size_t> selected = lookup.projection_;
  std::sort(selected.begin(), selected.end());
  lookup.distinct_projection_ =
      std::adjacent_find(selected.begin(), selected.end()) == selected.end();
  lookup.whole_row_ =
      lookup.projection_.size() == table->columns.size() &&
      std::ranges::none_of(lookup.casts_, [](const auto& c) { return c.has_value(); });
  for (std::size_t i = 0; i < lookup.projection_.size() && lookup.whole_row_; ++i) {
    lookup.whole_row_ = lookup.projection_[i] == i;
  }
  return lookup;
}

SqlResult<bool> PointLookup::bind_key(std::span<const Value> params, IntegerKey& int_key,
                                      std::span<const std::uint8_t>& key) const {
  // Reused by every lookup of the thread: nothing between their fill and their last read
  // runs another lookup.
  thread_local std::vector<std::uint8_t> coerced_key;
  thread_local std::vector<Value> coerced_values;
  if (keys_.size() == 1 && key_types_[0].tag == ValueTag::Integer) {
    auto value = key_operand_value(keys_[0], params);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->tag() == ValueTag::Integer) {
      // An integer addresses an INTEGER key as it is: its encoding is the key.
      key = std::span<const std::uint8_t>(
          int_key.data(),
          encode_key_int_to(key_tag::kInteger, value->as_integer(), int_key.data()));
      return true;
    }
  }
  // Every operand is read and coerced in key order before any is declined, as the
  // general path's planning reads them all.
  coerced_values.clear();
  bool declined = false;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    auto value = key_operand_value(keys_[i], params);
    if (!value) {
      coerced_values.clear();
      return std::unexpected(std::move(value.error()));
    }
    auto coerced = coerce_key_constant(key_types_[i], BinaryOperator::Eq, *value);
    if (!coerced) {
      declined = true;
      continue;
    }
    coerced_values.push_back(std::move(coerced->value));
  }
  coerced_key.clear();
  if (!declined) encode_key_row(coerced_values, coerced_key);
  coerced_values.clear();
  if (declined || coerced_key.size() > kMaxKeyBytes) return false;
  key = coerced_key;
  return true;
}

SqlResult<std::optional<PointLookup::Read>> PointLookup::read_bound(
    const TableReader& from, std::span<const Value> params, IntegerKey& int_key,
    std::vector<std::uint8_t>& scratch) const {
  std::span<const std::uint8_t> key;
  auto bound = bind_key(params, int_key, key);
  if (!bound) return std::unexpected(std::move(bound.error()));
  if (!*bound) return std::nullopt;
  if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
  auto entry = from.read(tree_, key, scratch);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return Read{key, *entry};
}

SqlResult<bool> PointLookup::run(const TableReader& from, std::span<const Value> params,
                                 QueryResult& result, const ReadObserver* seen) const {
  IntegerKey int_key;
  std::vector<std::uint8_t> scratch;
  auto read = read_bound(from, params, int_key, scratch);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return false;
  if (auto built = build(**read, from.cancel(), result); !built) {
    return std::unexpected(std::move(built.error()));
  }
  if (seen != nullptr) (*seen)(**read, result);
  return true;
}

SqlResult<bool> PointLookup::run_each(const TableReader& from,
                                      std::span<const std::span<const Value>> param_sets,
                                      std::span<QueryResult> results,
                                      const ReadObserver* last_seen) const {
  // Every key in one buffer, each ending at its mark: binding reuses the thread's key
  // buffer, so each key is copied out before the next is bound.
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> ends;
  ends.reserve(param_sets.size());
  for (std::span<const Value> params : param_sets) {
    IntegerKey int_key;
    std::span<const std::uint8_t> key;
    auto bound = bind_key(params, int_key, key);
    if (!bound || !*bound) return false;
    bytes.insert(bytes.end(), key.begin(), key.end());
    ends.push_back(bytes.size());
  }
  std::vector<std::span<const std::uint8_t>> keys;
  keys.reserve(ends.size());
  std::size_t start = 0;
  for (std::size_t end : ends) {
    keys.emplace_back(bytes.data() + start, end - start);
    start = end;
  }
  // Keys compare as their bytes do in the tree; equal keys read the same entry, in
  // whichever order.
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::ranges::lexicographical_compare(keys[a], keys[b]);
  });
  std::vector<std::span<const std::uint8_t>> sorted;
  sorted.reserve(keys.size());
  for (std::size_t i : order) sorted.push_back(keys[i]);
  auto visit = [&](std::size_t index,
                   std::optional<std::span<const std::uint8_t>> value) -> SqlResult<bool> {
    const Read read{sorted[index], value};
    QueryResult& result = results[order[index]];
    if (auto built = build(read, from.cancel(), result); !built) {
      return std::unexpected(std::move(built.error()));
    }
    if (last_seen != nullptr && order[index] + 1 == order.size()) (*last_seen)(read, result);
    return true;
  };
  if (auto read = from.read_many(tree_, sorted, visit); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return true;
}

SqlResult<bool> PointLookup::run_first_value(const TableReader& from, std::span<const Value> params,
                                             Value& out) const {
  IntegerKey int_key;
  std::vector<std::uint8_t> scratch;
  auto read = read_bound(from, params, int_key, scratch);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return false;
  out = Value::null();
  if (!(*read)->value || projection_.empty()) return true;
  // As in build: the decode target stays with the thread and is emptied after each use.
  thread_local std::vector<Value> values;
  auto decoded = decode_scan_row_vec(layout_, (*read)->key, *(*read)->value, values, from.cancel());
  if (decoded) out = values[projection_.front()];
  if (decoded) decoded = cast_selected(0, out, from.cancel());
  for (std::size_t position : layout_.needed) {
    if (position < values.size()) values[position] = Value();
  }
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return true;
}

SqlResult<QueryResult> PointLookup::rebuild(const Read& read,
                                            const buffer::CancelFlag* cancel) const {
  QueryResult result;
  if (auto built = build(read, cancel, result); !built) {
    return std::unexpected(std::move(built.error()));
  }
  return result;
}

SqlResult<void> PointLookup::build(const Read& read, const buffer::CancelFlag* cancel,
                                   QueryResult& result) const {
  result.columns = names_;
  if (!read.value) return {};
  // Room for the one row at once, not through the growth path.
  result.rows.reserve(1);
  if (whole_row_) {
    Row& values = result.rows.emplace_back();
    return decode_scan_row_vec(layout_, read.key, *read.value, values, cancel);
  }
  // The full-width decode target stays with the thread, emptied again after each use so
  // it keeps no value alive; only the projection is new.
  thread_local std::vector<Value> values;
  auto decoded = decode_scan_row_vec(layout_, read.key, *read.value, values, cancel);
  if (decoded) {
    Row& row = result.rows.emplace_back();
    row.reserve(projection_.size());
    for (std::size_t k = 0; k < projection_.size() && decoded; ++k) {
      const std::size_t position = projection_[k];
      if (distinct_projection_) {
        row.push_back(std::move(values[position]));
      } else {
        row.push_back(values[position]);
      }
      decoded = cast_selected(k, row.back(), cancel);
    }
  }
  // Moving the selected values out empties them; the decoded columns nobody selected (a
  // VIRTUAL column's inputs) are emptied here.
  if (!decoded || !distinct_projection_ || layout_.needed.size() != projection_.size()) {
    for (std::size_t position : layout_.needed) {
      if (position < values.size()) values[position] = Value();
    }
  }
  return decoded;
}

SqlResult<void> PointLookup::cast_selected(std::size_t item, Value& value,
                                           const buffer::CancelFlag* cancel) const {
  if (!casts_[item]) return {};
  auto cast = eval_cast(value, *casts_[item], cancel);
  if (!cast) return std::unexpected(std::move(cast.error()));
  value = std::move(*cast);
  return {};
}

bool PointLookup::reads_statement_context() const {
  return !layout_.defaults.empty() || !layout_.virtual_columns.empty();
}

}  // namespace keldorn::sql
