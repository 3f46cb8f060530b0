#include "keldorn-sql/executor/helpers/stored_entry_filter.h"

#include "keldorn-base/bytes.h"
#include "keldorn-sql/encoding/cell_tags.h"
#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/executor/helpers/scan_column_refs.h"
#include "keldorn-sql/executor/helpers/scan_layout_memo.h"

namespace keldorn::sql {
namespace {

using NullTest = RowFilter::NullTest;

// Whether the row stores physical column `slot` as NULL (true) or as a cell that
// decodes (false); none when the row predates the column or is malformed up to it.
std::optional<bool> stored_null(std::span<const std::uint8_t> row, std::size_t slot) {
  if (row.size() < 2) return std::nullopt;
  const std::size_t count = base::load_le<std::uint16_t>(row.data()) & 0x7FFF;
  if (slot >= count || row.size() < 2 + (count + 7) / 8) return std::nullopt;
  if ((row[2 + slot / 8] >> (slot % 8)) & 1) return true;
  const std::optional<CellBounds> cell = find_cell(row, slot);
  if (!cell || !cell_decodes(cell->tag, row.subspan(cell->payload_start, cell->payload_size))) {
    return std::nullopt;
  }
  return false;
}

// The physical slot that stores table column `position` in the row; none for a VIRTUAL
// column, a key column or a column without a slot.
std::optional<std::size_t> stored_slot(const TableSchema& table, std::size_t position) {
  if (position >= table.columns.size() || table.columns[position].is_virtual()) {
    return std::nullopt;
  }
  for (std::size_t j = 0; j < table.value_columns.size() && j < table.physical_positions.size();
       ++j) {
    if (table.value_columns[j] == position) return table.physical_positions[j];
  }
  return std::nullopt;
}

// jsonb_path_exists(column, literal) or column @? literal, with a non-NULL literal:
// the column's slot, the literal and the call node's memo (none for the operator). A
// NULL literal makes the call NULL whatever the document, which the decoded columns
// answer as cheaply.
struct PathExistsCall {
  std::size_t slot;
  const Value* path;
  const CallSiteMemo* memo;
};

std::optional<PathExistsCall> path_exists_call(const TableSchema& table, const Expr& where,
                                               const ColumnMap& columns) {
  const Expr* document = nullptr;
  const Expr* path = nullptr;
  const CallSiteMemo* memo = nullptr;
  if (const auto* call = where.get_if<Expr::Function>()) {
    if (call->name != "JSONB_PATH_EXISTS" || call->args.size() != 2 || call->distinct ||
        call->filter) {
      return std::nullopt;
    }
    document = &call->args[0];
    path = &call->args[1];
    memo = &call->memo;
  } else if (const auto* op = where.get_if<Expr::BinaryOp>()) {
    if (op->op != BinaryOperator::JsonPathExists) return std::nullopt;
    document = &*op->left;
    path = &*op->right;
  } else {
    return std::nullopt;
  }
  const auto* column = document->get_if<Expr::Column>();
  const auto* literal = path->get_if<Expr::Literal>();
  if (column == nullptr || literal == nullptr || literal->value.is_null()) return std::nullopt;
  const auto position = columns.resolve_column(column->name);
  if (!position) return std::nullopt;
  const std::optional<std::size_t> slot = stored_slot(table, *position);
  if (!slot) return std::nullopt;
  return PathExistsCall{*slot, &literal->value, memo};
}

}  // namespace

StoredEntryFilter::StoredEntryFilter(const TableSchema& table, const Expr& where,
                                     const buffer::CancelFlag* cancel)
    : layout_(shared_scan_layout(table, referenced_columns(where, table.columns))),
      pushed_(push_key_predicate(&where, table)),
      filter_(where, layout_->column_map, cancel),
      cancel_(cancel) {
  if (!pushed_.empty()) return;
  if (auto tests = filter_.cell_tests()) cell_tests_ = stored_tests(table, *tests);
  if (auto call = path_exists_call(table, where, layout_->column_map)) {
    path_test_.emplace(PathTest{call->slot, JsonbPathExistsCall(*call->path, call->memo, cancel)});
  }
}

std::optional<std::vector<StoredEntryFilter::StoredTest>> StoredEntryFilter::stored_tests(
    const TableSchema& table, std::span<const RowFilter::CellTest> tests) {
  if (tests.empty()) return std::nullopt;
  std::vector<StoredTest> out;
  for (const RowFilter::CellTest& test : tests) {
    if (test.position >= table.columns.size() || table.columns[test.position].is_virtual()) {
      return std::nullopt;
    }
    StoredTest stored{test, std::nullopt};
    if (!table.primary_key.empty() && table.primary_key[0] == test.position) {
      if (test.null_test != NullTest::None) return std::nullopt;
      out.push_back(stored);
      continue;
    }
    stored.slot = stored_slot(table, test.position);
    if (!stored.slot) return std::nullopt;
    out.push_back(stored);
  }
  return out;
}

StoredEntryFilter::CellVerdict StoredEntryFilter::cell_verdict(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> row) const {
  bool all = true;
  for (const StoredTest& stored : *cell_tests_) {
    if (stored.test.null_test != NullTest::None) {
      const std::optional<bool> null = stored_null(row, *stored.slot);
      if (!null) return CellVerdict::Undecided;
      all = all && *null == (stored.test.null_test == NullTest::IsNull);
      continue;
    }
    std::int64_t value;
    if (!stored.slot) {
      auto decoded = read_integer_key_value(key);
      if (!decoded) return CellVerdict::Undecided;
      value = decoded->value.as_integer();
    } else {
      auto cell = find_cell(row, *stored.slot);
      if (!cell || cell->tag != cell_tag::kInteger || cell->payload_size != 8) {
        return CellVerdict::Undecided;
      }
      value = base::load_le<std::int64_t>(row.data() + cell->payload_start);
    }
    // Every test is read before answering: a later column may leave the entry
    // undecided, and then the decoded row must be judged whole.
    all = all && stored.test.holds(value);
  }
  return all ? CellVerdict::Passes : CellVerdict::Fails;
}

SqlResult<StoredEntryFilter::CellVerdict> StoredEntryFilter::path_verdict(
    std::span<const std::uint8_t> row) const {
  const std::optional<CellBounds> cell = find_cell(row, path_test_->slot);
  if (!cell) {
    // A NULL document makes the call NULL, which no WHERE passes.
    const std::optional<bool> null = stored_null(row, path_test_->slot);
    return null && *null ? CellVerdict::Fails : CellVerdict::Undecided;
  }
  // An inline payload carries no mark as a value, so the evaluator checks its bytes
  // first; the decoded column keeps that.
  if (cell->tag != cell_tag::kJsonb || cell->payload_size <= Value::kInlineCapacity) {
    return CellVerdict::Undecided;
  }
  auto exists = path_test_->call.exists_in(row.subspan(cell->payload_start, cell->payload_size));
  if (!exists) return std::unexpected(std::move(exists.error()));
  return *exists ? CellVerdict::Passes : CellVerdict::Fails;
}

}  // namespace keldorn::sql
