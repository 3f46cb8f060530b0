// The rows a data-changing statement changed, kept in the order it changed them when the
// statement has a RETURNING list, and that list evaluated over them into the
// statement's result. An inserted row has only its new version, a deleted row only its
// old one, an updated row both; unqualified names read the new version when there is one,
// old.x and new.x read those versions (NULL where absent).
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/query_result.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/row.h"

namespace keldorn::sql {

struct ChangedRow {
  std::optional<Row> before;
  std::optional<Row> after;
};

class ChangedRows {
 public:
  void inserted(std::span<const Value> row) { rows_.push_back({std::nullopt, to_row(row)}); }
  void updated(std::span<const Value> before, std::span<const Value> after) {
    rows_.push_back({to_row(before), to_row(after)});
  }
  void deleted(std::span<const Value> row) { rows_.push_back({to_row(row), std::nullopt}); }
  std::span<const ChangedRow> rows() const { return rows_; }

 private:
  static Row to_row(std::span<const Value> values) { return Row(values.begin(), values.end()); }
  std::vector<ChangedRow> rows_;
};

// The RETURNING list over every changed row; the first evaluation failure ends it and
// no row is given.
SqlResult<QueryResult> build_returning(const TableSchema& table, std::span<const SelectItem> items,
                                       const ChangedRows& changed,
                                       const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
