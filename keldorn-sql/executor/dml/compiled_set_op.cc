/*
 * Turns a UNION, INTERSECT or EXCEPT of two bare table projections into a plan of column positions
 * and computes it over copied rows. At compile time each side goes through a chain of checks, and
 * the first that fails yields no plan. At run time the generation cache supplies both arms' rows,
 * built by a table walk when it asks for them, and the operation then works on that shared entry
 * alone. A null entry is not an error: it leaves the run to the interpreted path.
 */
#include "keldorn-sql/executor/dml/compiled_set_op.h"

#include <algorithm>
#include <span>
#include <utility>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/helpers/compile_check.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/distinct_set.h"
#include "keldorn-sql/executor/helpers/infer_output_collations.h"
#include "keldorn-sql/executor/helpers/output_columns.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/executor/helpers/uncharged_reads.h"
#include "keldorn-sql/executor/helpers/value_charge.h"
#include "keldorn-sql/planner/table_column_lookup.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-txn/read_txn.h"

namespace keldorn::sql {
namespace {

using base::ascii_lower;

// The arms are read without any filter, order or limit, so a clause missing from this test would
// be silently ignored by the compiled run. A new clause of SelectStmt has to be added here.
bool plain_projection(const SelectStmt& select) {
  return select.from && !select.from_subquery && !select.from_args && !select.from_json_table &&
         select.from_column_aliases.empty() && select.joins.empty() && !select.distinct &&
         !select.where_clause && select.order_by.empty() && !select.limit && !select.offset &&
         select.group_by.empty() && !select.having;
}

// The table position a select item names: a bare column, or one qualified by the
// table's label.
std::optional<std::size_t> arm_column(const Expr& expr, const TableSchema& table,
                                      const std::string& label) {
  if (const auto* column = expr.get_if<Expr::Column>())
    return find_table_column(table, column->name);
  if (const auto* qualified = expr.get_if<Expr::QualifiedColumn>()) {
    // `label` is already in lower case and is the alias when there is one. In `FROM t AS x`, `x.a`
    // matches and `t.a` does not.
    if (ascii_lower(qualified->table) != label) return std::nullopt;
    return find_table_column(table, qualified->column);
  }
  return std::nullopt;
}

// The table positions the select items name, in item order: `*` every column, a column
// reference its column; none when an item is anything else.
std::optional<std::vector<std::size_t>> arm_projection(std::span<const SelectItem> items,
                                                       const TableSchema& table,
                                                       const std::string& label) {
  // Repeats are kept, since this is the output order. For a table of columns a, b, c, the items
  // `*, a` give 0, 1, 2, 0.
  std::vector<std::size_t> positions;
  for (const SelectItem& item : items) {
    if (item.kind == SelectItem::Kind::AllColumns) {
      for (std::size_t p = 0; p < table.columns.size(); ++p) positions.push_back(p);
      continue;
    }
    if (item.kind != SelectItem::Kind::Expr) return std::nullopt;
    auto position = arm_column(item.expr, table, label);
    if (!position) return std::nullopt;
    positions.push_back(*position);
  }
  return positions;
}

// One side after conversion. The names stay outside the arm because the plan keeps just the left
// side's.
struct ConvertedArm {
  SetOpArm arm;
  std::vector<std::string> names;
};

std::optional<ConvertedArm> analyse_compound_arm(const Catalog& catalog, const SelectBody& body) {
  if (body.kind() != SelectBody::Kind::Select) return std::nullopt;
  const SelectStmt& select = *std::get<Box<SelectStmt>>(body.node);
  if (!plain_projection(select)) return std::nullopt;
  const std::string name = ascii_lower(*select.from);
  const TableSchema* table = committed_table(catalog, name);
  if (table == nullptr) return std::nullopt;
  const std::string label = ascii_lower(select.from_alias.value_or(*select.from));
  auto positions = arm_projection(select.columns, *table, label);
  if (!positions) return std::nullopt;
  ConvertedArm out;
  out.arm.positions = std::move(*positions);
  // The read needs each column once, whatever the output repeats: positions {2, 0, 2} give decoded
  // {0, 2}.
  out.arm.decoded = out.arm.positions;
  std::sort(out.arm.decoded.begin(), out.arm.decoded.end());
  out.arm.decoded.erase(std::unique(out.arm.decoded.begin(), out.arm.decoded.end()),
                        out.arm.decoded.end());
  // The plan owns its own copy of the schema, so it does not depend on the catalog's object
  // staying alive.
  out.arm.table = std::make_shared<const TableSchema>(*table);
  const ColumnMap map = build_column_map(table->columns);
  out.names = expand_output_columns(select.columns, table->columns, map).names;
  return out;
}

// Null once the projected rows hold more than is kept: the read stops there.
SqlResult<std::shared_ptr<const ArmRowsCache>> read_arms(const TableReader& from,
                                                         const CompiledSetOp& plan,
                                                         std::uint64_t generation) {
  // The arms' rows are kept past the statement: upkeep, not charged to its read budget.
  const UnchargedReads upkeep(*from.snapshot());
  // One total for both arms, so a large left arm leaves less room for the right one.
  std::size_t bytes = 0;
  auto entry = std::make_shared<ArmRowsCache>();
  entry->generation = generation;
  for (const SetOpArm& arm : plan.arms) {
    if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
    auto rows = walk_index_range(from, *arm.table, arm.decoded);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<Row>& projected = entry->arm_rows.emplace_back();
    projected.reserve(rows->size());
    CancellationPoll poll(from.cancel());
    for (const Row& row : *rows) {
      if (auto s = poll.step(); !s) return std::unexpected(s.error());
      Row out;
      out.reserve(arm.positions.size());
      // The rows are indexed by table position, not by place in `decoded`; this also repeats a
      // column the output names twice.
      for (std::size_t p : arm.positions) out.push_back(row[p]);
      bytes += charge_row_bytes(out);
      // Success with a null entry, not a failure. Exactly 16777216 bytes are still kept; one more
      // gives up on both arms.
      if (bytes > kSetOpCacheMaxBytes) return nullptr;
      projected.push_back(std::move(out));
    }
  }
  // The row poll may not have seen a late cancellation, and an interrupted build must end as an
  // error rather than as an entry.
  if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
  return entry;
}

SqlResult<std::shared_ptr<const ArmRowsCache>> arm_rows_entry(const TableReader& from,
                                                              const CompiledSetOp& plan,
                                                              SetOpCache& cache) {
  const std::uint64_t generation = from.snapshot()->generation();
  return cache.take(generation, [&]() -> SqlResult<SetOpCache::Built> {
    auto built = read_arms(from, plan, generation);
    if (!built) return std::unexpected(std::move(built.error()));
    // A null entry is passed on with `keep` false, which tells the cache that the arms were too
    // large to hold.
    const bool keep = *built != nullptr;
    return SetOpCache::Built{std::move(*built), keep};
  });
}

// One counter runs through every row the computation visits.
class SetOpPoll {
 public:
  explicit SetOpPoll(const buffer::CancelFlag* cancel) : cancel_(cancel) {}
  SqlResult<void> visit() {
    // The 8-bit counter wraps to 0 after 255, so the flag is read on the 1st, 257th and 513th
    // visit and so on.
    if (visited_++ == 0 && buffer::is_cancelled(cancel_)) {
      return std::unexpected(interrupted_error());
    }
    return {};
  }

 private:
  const buffer::CancelFlag* cancel_;
  std::uint8_t visited_ = 0;
};

SqlResult<std::vector<Row>> set_operation_rows(const CompiledSetOp& plan,
                                               const ArmRowsCache& cached,
                                               const buffer::CancelFlag* cancel) {
  SetOpPoll poll(cancel);
  std::vector<Row> out;
  if (plan.op == CompoundOp::Union) {
    std::size_t n = 0;
    for (const std::vector<Row>& rows : cached.arm_rows) n += rows.size();
    out.reserve(n);
    std::optional<DistinctSet> seen;
    // Left unset for UNION ALL, where each row is emitted; otherwise the first of several equal
    // rows wins, left arm first.
    if (!plan.all) seen.emplace(plan.collations);
    for (const std::vector<Row>& rows : cached.arm_rows) {
      for (const Row& row : rows) {
        if (auto polled = poll.visit(); !polled) return std::unexpected(polled.error());
        if (!seen || seen->insert_distinct_row(row)) out.push_back(row);
      }
    }
    return out;
  }
  const std::vector<Row>& left = cached.arm_rows[0];
  const std::vector<Row>& right = cached.arm_rows[1];
  const bool intersect = plan.op == CompoundOp::Intersect;
  if (plan.all) {
    // The right arm's rows are counted, and each left row tries to use up one equal row. With 1,
    // 1, 1 on the left and 1, 1 on the right, INTERSECT ALL emits two rows and EXCEPT ALL one.
    RowCountMap counts(plan.collations);
    for (const Row& row : right) {
      if (auto polled = poll.visit(); !polled) return std::unexpected(polled.error());
      counts.add(row);
    }
    for (const Row& row : left) {
      if (auto polled = poll.visit(); !polled) return std::unexpected(polled.error());
      if (counts.take(row) == intersect) out.push_back(row);
    }
    return out;
  }
  DistinctSet in_right(plan.collations);
  for (const Row& row : right) {
    if (auto polled = poll.visit(); !polled) return std::unexpected(polled.error());
    in_right.insert_distinct_row(row);
  }
  DistinctSet emitted(plan.collations);
  for (const Row& row : left) {
    if (auto polled = poll.visit(); !polled) return std::unexpected(polled.error());
    // One test serves both operators. Left 1, 1, 2 and right 2, 3 give 2 for INTERSECT and 1 for
    // EXCEPT; `emitted` drops the second 1.
    if (in_right.contains(row) == intersect && emitted.insert_distinct_row(row)) {
      out.push_back(row);
    }
  }
  return out;
}

}  // namespace

std::optional<CompiledSetOp> compile_set_op_plan(const Catalog& catalog,
                                                 const CompoundSelect& compound) {
  if (!compound.order_by.empty() || compound.limit || compound.offset) return std::nullopt;
  auto left = analyse_compound_arm(catalog, compound.left);
  if (!left) return std::nullopt;
  auto right = analyse_compound_arm(catalog, compound.right);
  // Arms of different width get no plan, so the interpreted path deals with that statement.
  if (!right || right->arm.positions.size() != left->arm.positions.size()) return std::nullopt;
  CompiledSetOp plan;
  plan.columns = std::move(left->names);
  plan.collations =
      infer_output_collations(catalog, compound.left, CteScope{}, plan.columns.size());
  // Brings the list to one entry per output column; any that are missing become 0, the BINARY
  // collation.
  plan.collations.resize(plan.columns.size(), 0);
  plan.all = compound.all;
  plan.op = compound.op;
  plan.arms.push_back(std::move(left->arm));
  plan.arms.push_back(std::move(right->arm));
  return plan;
}

SqlResult<std::optional<QueryResult>> compiled_select_set_operation(const TableReader& from,
                                                                    const CompiledSetOp& plan,
                                                                    SetOpCache& set_op_cache) {
  if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
  auto entry = arm_rows_entry(from, plan, set_op_cache);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (*entry == nullptr) return std::nullopt;
  auto rows = set_operation_rows(plan, **entry, from.cancel());
  if (!rows) return std::unexpected(std::move(rows.error()));
  // Rows visited since the last poll may hide a cancellation, so it is tested once more before a
  // result is returned.
  if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
  return QueryResult{plan.columns, std::move(*rows)};
}

}  // namespace keldorn::sql
