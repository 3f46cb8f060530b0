// A WHERE clause prepared once for testing the stored entries (key bytes, row bytes)
// of one table, the one entry test of every scan and top-k walk. A clause the planner
// pushes down whole (one column against a constant, or [NOT] BETWEEN two literals) is
// answered on that column's key component or cell alone. A conjunction of
// column-against-Integer comparisons and column NULL tests is answered on the stored
// cells, without decoding, when every compared column holds a stored INTEGER and every
// NULL-tested column is stored in the row; anything else (a NULL or another kind where
// an Integer is compared, a column the row predates, a malformed byte) leaves the
// entry to the clause's own columns, decoded into a buffer kept between entries and
// judged through a RowFilter, so a rejected entry allocates nothing. A clause
// jsonb_path_exists(column, 'path') or column @? 'path' over a stored column walks the
// cell's JSONB bytes
// where they lie in the row, without a value made of them; a cell of another kind, or
// one short enough to be held inline, leaves the entry to the decoded columns. Either
// way an entry passes exactly when the evaluator finds the clause true, and fails with
// the evaluator's error where it fails.
// The clause and the table must outlive the filter; one walk uses it at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/functions/json_path_functions.h"
#include "keldorn-sql/executor/helpers/pushed_predicate_matches.h"
#include "keldorn-sql/executor/helpers/row_filter.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/planner/key_predicate.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

class StoredEntryFilter {
 public:
  enum class Verdict : std::uint8_t {
    Fails,
    // The stored cells passed the entry; nothing was decoded.
    PassesOnCells,
    // The entry's clause columns were decoded (decoded()) and passed.
    PassesDecoded,
  };
  enum class CellVerdict : std::uint8_t { Undecided, Passes, Fails };

  StoredEntryFilter(const TableSchema& table, const Expr& where, const buffer::CancelFlag* cancel);
  // The row filter points into the layout's column map.
  StoredEntryFilter(const StoredEntryFilter&) = delete;
  StoredEntryFilter& operator=(const StoredEntryFilter&) = delete;

  // In line, as the walks call it for every entry.
  SqlResult<Verdict> test(std::span<const std::uint8_t> key,
                          std::span<const std::uint8_t> row) const {
    if (!pushed_.empty()) {
      auto matches = pushed_predicate_matches(pushed_, key, row, cancel_);
      if (!matches) return std::unexpected(std::move(matches.error()));
      return *matches ? Verdict::PassesOnCells : Verdict::Fails;
    }
    if (cell_tests_) {
      const CellVerdict cells = cell_verdict(key, row);
      if (cells == CellVerdict::Fails) return Verdict::Fails;
      if (cells == CellVerdict::Passes) return Verdict::PassesOnCells;
    }
    if (path_test_) {
      auto cells = path_verdict(row);
      if (!cells) return std::unexpected(std::move(cells.error()));
      if (*cells == CellVerdict::Fails) return Verdict::Fails;
      if (*cells == CellVerdict::Passes) return Verdict::PassesOnCells;
    }
    if (auto ok = decode_scan_row_vec(*layout_, key, row, decoded_, cancel_); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    auto pass = filter_.passes(decoded_);
    if (!pass) return std::unexpected(std::move(pass.error()));
    return *pass ? Verdict::PassesDecoded : Verdict::Fails;
  }

  SqlResult<bool> passes(std::span<const std::uint8_t> key,
                         std::span<const std::uint8_t> row) const {
    auto verdict = test(key, row);
    if (!verdict) return std::unexpected(std::move(verdict.error()));
    return *verdict != Verdict::Fails;
  }

  // The clause's columns of the last entry test() decoded, through layout(); the other
  // positions hold NULL.
  const Row& decoded() const { return decoded_; }
  const ColumnScanLayout& layout() const { return *layout_; }

  // The clause as the planner pushed it down, when it did.
  const PushedPredicate& pushed() const { return pushed_; }
  // Whether the stored integer cells and key components can answer the clause at all
  // (the path test, which may fail with an error, is test()'s alone).
  bool decides_on_cells() const { return !pushed_.empty() || cell_tests_.has_value(); }
  // The stored cells' verdict alone (Undecided when they cannot answer, or when the
  // pushed-down clause fails on the entry).
  CellVerdict decide_on_cells(std::span<const std::uint8_t> key,
                              std::span<const std::uint8_t> row) const {
    if (!pushed_.empty()) {
      auto matches = pushed_predicate_matches(pushed_, key, row, cancel_);
      if (!matches) return CellVerdict::Undecided;
      return *matches ? CellVerdict::Passes : CellVerdict::Fails;
    }
    return cell_tests_ ? cell_verdict(key, row) : CellVerdict::Undecided;
  }

 private:
  struct StoredTest {
    RowFilter::CellTest test;
    // The physical slot of the cell, or none for the leading key component.
    std::optional<std::size_t> slot;
  };

  // The path call and the physical slot of the column it reads.
  struct PathTest {
    std::size_t slot;
    JsonbPathExistsCall call;
  };

  // decide_on_cells when there are cell tests.
  CellVerdict cell_verdict(std::span<const std::uint8_t> key,
                           std::span<const std::uint8_t> row) const;
  // The path call's verdict on the stored cell, or its error.
  SqlResult<CellVerdict> path_verdict(std::span<const std::uint8_t> row) const;

  // None when some test is not on a stored column of `table` (a VIRTUAL column, a key
  // component after the first, a key column tested for NULL).
  static std::optional<std::vector<StoredTest>> stored_tests(
      const TableSchema& table, std::span<const RowFilter::CellTest> tests);

  // From the statement's layout memo when one is installed.
  std::shared_ptr<const ColumnScanLayout> layout_;
  PushedPredicate pushed_;
  RowFilter filter_;
  const buffer::CancelFlag* cancel_;
  std::optional<std::vector<StoredTest>> cell_tests_;
  std::optional<PathTest> path_test_;
  mutable Row decoded_;
};

}  // namespace keldorn::sql
