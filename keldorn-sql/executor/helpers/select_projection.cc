#include "keldorn-sql/executor/helpers/select_projection.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/executor/helpers/parallel_jobs.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/expr_to_string.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/parser/volatile_calls.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

using base::ascii_lower;

// Fewer rows a run than this and the pool's start and the hand-over of the rows
// outweigh the few hundred instructions an evaluated row costs.
constexpr std::size_t kMinRowsPerRun = 256;
// Runs a thread, so that threads that start late on a loaded machine leave their share
// to those that started.
constexpr std::size_t kRunsPerThread = 2;

std::string output_name(const SelectItem& item) {
  return item.alias ? *item.alias : expr_to_string(item.expr);
}

bool names_bare(std::string_view column_name, std::string_view bare) {
  if (column_name == bare) return true;
  return column_name.size() > bare.size() &&
         column_name.substr(column_name.size() - bare.size()) == bare &&
         column_name[column_name.size() - bare.size() - 1] == '.';
}

// Item k reads layout column k by name, and nothing else could be meant.
bool is_identity_item(const SelectItem& item, std::span<const ColumnSchema> layout, std::size_t k) {
  if (item.kind != SelectItem::Kind::Expr) return false;
  if (const auto* column = item.expr.get_if<Expr::Column>()) {
    std::string bare = ascii_lower(column->name);
    std::optional<std::size_t> match;
    for (std::size_t i = 0; i < layout.size(); ++i) {
      if (!names_bare(layout[i].name, bare)) continue;
      if (match) return false;
      match = i;
    }
    return match == k;
  }
  if (const auto* qualified = item.expr.get_if<Expr::QualifiedColumn>()) {
    return ascii_lower(qualified->table) + "." + ascii_lower(qualified->column) == layout[k].name;
  }
  return false;
}

bool is_identity(std::span<const SelectItem> items, std::span<const ColumnSchema> layout) {
  if (items.size() != layout.size()) return false;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (!is_identity_item(items[k], layout, k)) return false;
  }
  return true;
}

std::optional<std::vector<ProjectionSlot>> plan_slots(std::span<const SelectItem> items,
                                                      std::span<const ColumnSchema> layout,
                                                      const ColumnMap& columns, bool has_applier) {
  std::vector<ProjectionSlot> slots;
  std::unordered_set<std::size_t> used;
  auto add = [&](std::string name, std::size_t position) {
    if (has_applier && position >= layout.size()) return false;
    if (!used.insert(position).second) return false;
    slots.push_back({std::move(name), position});
    return true;
  };
  for (const SelectItem& item : items) {
    if (item.kind == SelectItem::Kind::AllColumns) {
      for (std::size_t i = 0; i < layout.size(); ++i) {
        if (!add(layout[i].name, i)) return std::nullopt;
      }
      continue;
    }
    if (item.kind != SelectItem::Kind::Expr) return std::nullopt;
    std::optional<std::size_t> position;
    if (const auto* input = item.expr.get_if<Expr::InputRef>()) {
      position = input->index;
    } else if (const auto* column = item.expr.get_if<Expr::Column>()) {
      auto found = columns.resolve_column(ascii_lower(column->name));
      if (found) position = *found;
    } else if (const auto* qualified = item.expr.get_if<Expr::QualifiedColumn>()) {
      auto found = columns.resolve_qualified_column(ascii_lower(qualified->table),
                                                    ascii_lower(qualified->column));
      if (found) position = *found;
    }
    if (!position || !add(output_name(item), *position)) return std::nullopt;
  }
  return slots;
}

std::vector<std::string> layout_names(std::span<const ColumnSchema> layout) {
  std::vector<std::string> names;
  names.reserve(layout.size());
  for (const ColumnSchema& column : layout) names.push_back(column.name);
  return names;
}

SqlResult<QueryResult> pass_through(std::vector<std::string> names, std::vector<Row> rows,
                                    std::size_t width, CancellationPoll& poll) {
  if (!rows.empty() && rows.front().size() > width) {
    for (Row& row : rows) {
      if (auto s = poll.step(); !s) return std::unexpected(s.error());
      if (row.size() >= width) row.resize(width);
    }
  }
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return QueryResult{std::move(names), std::move(rows)};
}

}  // namespace

// Named rather than anonymous: RowProjection::Compiled, a class of the header, holds these.
namespace projection_items {

// One output column of the general projection: a column read by position, or an
// expression. A column that no other item reads bare is moved out of its row, after the
// row's expressions have read it, instead of copied. Without a slot source an input
// reference is such a column too, read by its slot.
struct CompiledItem {
  std::optional<std::size_t> position;
  const Expr* expr = nullptr;
  bool movable = false;
  bool input_ref = false;  // its bounds error is the evaluator's
};

}  // namespace projection_items

// The general projection's items compiled for one layout: the same items as two lists
// for the rows every item's column lies in, the expressions (a literal copied, not
// evaluated), then the columns.
struct RowProjection::Compiled {
  struct Evaluated {
    std::size_t out;
    const Expr* expr;
    const Value* literal;
  };
  struct Taken {
    std::size_t out;
    std::size_t position;
    bool movable;
  };
  ColumnMap columns;
  const SlotSource* applier = nullptr;
  std::vector<std::string> names;
  std::vector<projection_items::CompiledItem> compiled;
  std::vector<Evaluated> evaluated;
  std::vector<Taken> taken;
  std::size_t width_read = 0;  // one past the last column read by position

  Compiled(std::span<const ColumnSchema> layout, std::span<const SelectItem> items, ColumnMap map,
           const SlotSource* slot_source)
      : columns(std::move(map)), applier(slot_source) {
    for (const SelectItem& item : items) {
      if (item.kind != SelectItem::Kind::Expr) {
        for (std::size_t i = 0; i < layout.size(); ++i) {
          names.push_back(layout[i].name);
          compiled.push_back({i, nullptr});
        }
        continue;
      }
      names.push_back(output_name(item));
      // A bare column is read by its position, resolved once as evaluation would resolve
      // it for every row; a name that does not resolve is left to evaluation's error.
      if (const auto* column = item.expr.get_if<Expr::Column>()) {
        if (auto position = columns.resolve_column(column->name)) {
          compiled.push_back({*position, nullptr});
          continue;
        }
      }
      if (const auto* input = item.expr.get_if<Expr::InputRef>(); input != nullptr && !applier) {
        compiled.push_back({input->index, nullptr, false, true});
        continue;
      }
      compiled.push_back({std::nullopt, &item.expr});
    }
    std::unordered_map<std::size_t, std::size_t> readers;
    for (const projection_items::CompiledItem& item : compiled) {
      if (item.position) ++readers[*item.position];
    }
    for (projection_items::CompiledItem& item : compiled) {
      item.movable = item.position && readers[*item.position] == 1;
    }
    for (std::size_t i = 0; i < compiled.size(); ++i) {
      const projection_items::CompiledItem& item = compiled[i];
      if (item.position) {
        taken.push_back({i, *item.position, item.movable});
        width_read = std::max(width_read, *item.position + 1);
      } else {
        const auto* literal = item.expr->get_if<Expr::Literal>();
        evaluated.push_back({i, item.expr, literal != nullptr ? &literal->value : nullptr});
      }
    }
  }

  // Each row is projected into `spare` and takes its vector, and the row's own vector
  // becomes the spare of the next row, so rows are projected in place of one another
  // without a vector allocated a row; a row much wider than the output is not kept
  // whole for it, and the projected values get a vector of their own width. Every
  // item overwrites its own value of the spare.
  SqlResult<void> project(Row& row, Row& spare, EvalContext& context) const {
    const std::size_t widest_kept = 2 * compiled.size() + 8;
    context.row = row;
    spare.resize(compiled.size());
    if (row.size() < width_read) {
      // Some column lies past the row: the expressions in item order, each column's
      // bounds checked in its place among them, give the first error.
      for (const projection_items::CompiledItem& item : compiled) {
        if (item.position) {
          if (*item.position >= row.size()) {
            return std::unexpected(SqlError::plan(
                item.input_ref
                    ? fmt::format("internal input slot {} is outside the execution row",
                                  *item.position)
                    : fmt::format("column {} is outside a row of {} values (internal error)",
                                  *item.position, row.size())));
          }
          continue;
        }
        auto value = eval_expr(*item.expr, EvalCall{context, applier});
        if (!value) return std::unexpected(std::move(value.error()));
      }
    }
    // The expressions first, then the columns, which no expression reads any more.
    for (const Evaluated& item : evaluated) {
      if (item.literal != nullptr) {
        spare[item.out] = *item.literal;
        continue;
      }
      auto value = eval_expr(*item.expr, EvalCall{context, applier});
      if (!value) return std::unexpected(std::move(value.error()));
      spare[item.out] = std::move(*value);
    }
    for (const Taken& item : taken) {
      if (item.movable) {
        spare[item.out] = std::move(row[item.position]);
      } else {
        spare[item.out] = row[item.position];
      }
    }
    if (row.capacity() <= widest_kept) {
      row.swap(spare);
    } else {
      row = Row(std::make_move_iterator(spare.begin()), std::make_move_iterator(spare.end()));
    }
    return {};
  }
};

namespace {

// The output names; each row of `rows` is replaced by its projection.
SqlResult<std::vector<std::string>> project_general(const RowProjection::Compiled& projection,
                                                    std::span<Row> rows,
                                                    const buffer::CancelFlag* cancel,
                                                    CancellationPoll& poll) {
  EvalContext context;
  context.columns = &projection.columns;
  context.cancel = cancel;
  Row spare;
  for (Row& row : rows) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    if (auto projected = projection.project(row, spare, context); !projected) {
      return std::unexpected(std::move(projected.error()));
    }
  }
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return projection.names;
}

// Whether every item evaluates on another thread as on the calling one.
bool items_evaluate_off_thread(std::span<const SelectItem> items) {
  for (const SelectItem& item : items) {
    if (item.kind != SelectItem::Kind::Expr) continue;
    if (contains_subquery(item.expr)) return false;
    std::optional<std::string> call;
    find_volatile_call(item.expr, call);
    if (call) return false;
  }
  return true;
}

}  // namespace

SqlResult<Row> take_slot_values(std::span<const ProjectionSlot> slots, Row& row) {
  Row out;
  out.reserve(slots.size());
  for (const ProjectionSlot& slot : slots) {
    if (slot.position >= row.size()) {
      return std::unexpected(SqlError::plan(
          fmt::format("input slot {} is outside the projection row", slot.position)));
    }
    out.push_back(std::move(row[slot.position]));
    row[slot.position] = Value::null();
  }
  return out;
}

SqlResult<QueryResult> project_select_rows(std::span<const ColumnSchema> layout,
                                           std::span<const SelectItem> items, std::vector<Row> rows,
                                           const buffer::CancelFlag* cancel,
                                           const SlotSource* applier) {
  CancellationPoll poll(cancel);
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  if (items.size() == 1 && items[0].kind == SelectItem::Kind::AllColumns) {
    return pass_through(layout_names(layout), std::move(rows), layout.size(), poll);
  }
  if (is_identity(items, layout)) {
    std::vector<std::string> names;
    for (const SelectItem& item : items) names.push_back(output_name(item));
    return pass_through(std::move(names), std::move(rows), layout.size(), poll);
  }
  ColumnMap columns = build_column_map(layout);
  if (auto slots = plan_slots(items, layout, columns, applier != nullptr)) {
    std::vector<std::string> names;
    bool in_place = slots->size() == layout.size();
    for (std::size_t i = 0; i < slots->size(); ++i) {
      names.push_back((*slots)[i].name);
      if ((*slots)[i].position != i) in_place = false;
    }
    if (in_place) return pass_through(std::move(names), std::move(rows), layout.size(), poll);
    std::vector<Row> out;
    out.reserve(rows.size());
    for (Row& row : rows) {
      if (auto s = poll.step(); !s) return std::unexpected(s.error());
      auto projected = take_slot_values(*slots, row);
      if (!projected) return std::unexpected(std::move(projected.error()));
      out.push_back(std::move(*projected));
    }
    if (auto s = poll.check(); !s) return std::unexpected(s.error());
    return QueryResult{std::move(names), std::move(out)};
  }
  const RowProjection::Compiled projection(layout, items, std::move(columns), applier);
  auto names = project_general(projection, rows, cancel, poll);
  if (!names) return std::unexpected(std::move(names.error()));
  return QueryResult{std::move(*names), std::move(rows)};
}

std::size_t projection_runs(std::size_t rows, unsigned threads) {
  if (threads < 2) return 1;
  const std::size_t runs = std::min<std::size_t>(kRunsPerThread * threads, rows / kMinRowsPerRun);
  return runs < 2 ? 1 : runs;
}

namespace {

// Whether the general projection of `items` over `layout` is the one that applies and
// may run on the pool: not passed through or moved by slots, and no item volatile or
// holding a subquery. The column map is built when it is.
std::optional<ColumnMap> pool_projection_columns(std::span<const ColumnSchema> layout,
                                                 std::span<const SelectItem> items) {
  const bool moves_values = (items.size() == 1 && items[0].kind == SelectItem::Kind::AllColumns) ||
                            is_identity(items, layout);
  if (moves_values || !items_evaluate_off_thread(items)) return std::nullopt;
  ColumnMap columns = build_column_map(layout);
  if (plan_slots(items, layout, columns, false)) return std::nullopt;
  return columns;
}

}  // namespace

SqlResult<QueryResult> project_select_rows_on_pool(std::span<const ColumnSchema> layout,
                                                   std::span<const SelectItem> items,
                                                   std::vector<Row> rows,
                                                   const buffer::CancelFlag* cancel) {
  const std::size_t runs = projection_runs(rows.size(), pool_threads());
  std::optional<ColumnMap> columns;
  if (runs >= 2) columns = pool_projection_columns(layout, items);
  if (!columns) return project_select_rows(layout, items, std::move(rows), cancel, nullptr);
  if (auto s = CancellationPoll(cancel).check(); !s) return std::unexpected(s.error());
  const RowProjection::Compiled projection(layout, items, std::move(*columns), nullptr);
  const std::size_t per_run = (rows.size() + runs - 1) / runs;
  std::vector<std::optional<SqlResult<std::vector<std::string>>>> projected(runs);
  const StatementSlots slots = capture_statement_slots();
  run_in_parallel(
      runs, static_cast<unsigned>(std::min<std::size_t>(runs, pool_threads())),
      [&](std::size_t run) {
        const std::size_t begin = std::min(rows.size(), run * per_run);
        const std::size_t end = std::min(rows.size(), begin + per_run);
        // The items evaluate as on the statement's thread: its clock, zones,
        // parameters.
        StatementSlots carried = slots;
        const CarriedStatementSlots installed(carried);
        CancellationPoll poll(cancel);
        projected[run].emplace(project_general(
            projection, std::span<Row>(rows).subspan(begin, end - begin), cancel, poll));
      });
  // The runs hold the rows in order, so the first run that failed holds the first
  // failing row.
  for (auto& run : projected) {
    if (!*run) return std::unexpected(std::move(run->error()));
  }
  if (auto s = CancellationPoll(cancel).check(); !s) return std::unexpected(s.error());
  return QueryResult{std::move(**projected.front()), std::move(rows)};
}

std::optional<RowProjection> RowProjection::off_thread(std::span<const ColumnSchema> layout,
                                                       std::span<const SelectItem> items) {
  auto columns = pool_projection_columns(layout, items);
  if (!columns) return std::nullopt;
  RowProjection out;
  out.compiled_ = std::make_shared<const Compiled>(layout, items, std::move(*columns), nullptr);
  return out;
}

const std::vector<std::string>& RowProjection::names() const {
  return compiled_->names;
}

EvalContext RowProjection::context(const buffer::CancelFlag* cancel) const {
  EvalContext context;
  context.columns = &compiled_->columns;
  context.cancel = cancel;
  return context;
}

SqlResult<void> RowProjection::project(Row& row, Row& spare, EvalContext& context) const {
  return compiled_->project(row, spare, context);
}

SqlResult<std::vector<Row>> eval_exprs_per_row(std::span<const Row> rows,
                                               std::span<const OrderByItem> terms,
                                               std::span<const ColumnSchema> layout,
                                               const buffer::CancelFlag* cancel,
                                               const SlotSource* applier) {
  ColumnMap columns = build_column_map(layout);
  CancellationPoll poll(cancel);
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  EvalContext context;
  context.columns = &columns;
  context.cancel = cancel;
  std::vector<Row> key_rows;
  key_rows.reserve(rows.size());
  for (const Row& row : rows) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    context.row = row;
    Row key_row;
    key_row.reserve(std::max<std::size_t>(terms.size(), 4));
    for (const OrderByItem& term : terms) {
      if (term.output_ordinal || term.output_name) {
        key_row.push_back(Value::null());
        continue;
      }
      auto value = eval_expr(term.expr, EvalCall{context, applier});
      if (!value) return std::unexpected(std::move(value.error()));
      key_row.push_back(std::move(*value));
    }
    key_rows.push_back(std::move(key_row));
  }
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return key_rows;
}

SqlResult<std::uint8_t> order_item_collation(const OrderByItem& term, const ColumnMap& output,
                                             const ColumnMap& input) {
  std::optional<std::size_t> position;
  if (term.output_ordinal) {
    if (*term.output_ordinal >= output.size()) {
      return std::unexpected(SqlError::invalid_value(
          fmt::format("ORDER BY position {} out of range", *term.output_ordinal + 1)));
    }
    position = *term.output_ordinal;
  } else if (term.output_name) {
    auto found = output.resolve_column(ascii_lower(*term.output_name));
    if (!found) return std::unexpected(std::move(found.error()));
    position = *found;
  }
  if (position) {
    if (*position >= output.collations().size()) return std::uint8_t{0};
    std::uint8_t code = output.collations()[*position];
    return code == kNoCollation ? std::uint8_t{0} : code;
  }
  std::uint8_t code = expr_collation(term.expr, input);
  return code == kNoCollation ? std::uint8_t{0} : code;
}

}  // namespace keldorn::sql
