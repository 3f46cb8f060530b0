// The ORDER BY distance of an ANN top-k repeated in its select list, as the recall
// query repeats it. When the statement reads the vector column nowhere else and the
// query operand is a constant, rows are decoded without their vector, the largest cell
// of the row, and the distance is computed from the stored cell where it lies, by the
// operator's own sums, then appended to the row for the projection to read. A cell the
// fast read does not cover (absent from an older row, another kind or length) is read
// whole and measured as the operator measures it, errors included. Read-only after
// construction, so any number of threads may decode through one at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/vector_distance.h"
#include "keldorn-sql/executor/ann_topk/vector_row_reader.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/planner/plan_ann_topk.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

class ProjectedDistance {
 public:
  // None when the select list does not repeat the ORDER BY distance, reads the vector
  // column elsewhere, or the distance's operand is not a constant vector.
  static SqlResult<std::optional<ProjectedDistance>> plan(const AnnTopKPlan& plan,
                                                          const SelectStmt& select,
                                                          const TableSchema& table,
                                                          const buffer::CancelFlag* cancel);

  // A row of the index's hits: decoded without the vector, its distance appended;
  // `whole` reads the rows the fast read does not cover.
  SqlResult<Row> decode(const VectorRowReader& whole, std::span<const std::uint8_t> key,
                        std::span<const std::uint8_t> value) const;
  // Appends the distance to a row decoded whole (the tail's).
  SqlResult<void> complete(Row& row) const;

  // The reader of the rows without their vector.
  const VectorRowReader& lean_reader() const { return *lean_reader_; }
  // The select list reading the appended distance in place of each repeat, under the
  // repeat's own output name, and the row layout it reads through.
  std::vector<SelectItem> select_items(std::span<const SelectItem> items) const;
  std::vector<ColumnSchema> row_layout() const;

 private:
  ProjectedDistance(const TableSchema& table) : table_(&table) {}

  const TableSchema* table_;
  std::vector<std::size_t> items_;  // the select items that repeat the distance
  std::size_t vector_column_ = 0;
  std::size_t vector_slot_ = 0;  // the vector cell's physical slot in the row value
  Value query_;
  VectorMetric metric_ = VectorMetric::Cosine;
  std::shared_ptr<const StoredVectorDistance> measure_;
  std::shared_ptr<const VectorRowReader> lean_reader_;
};

}  // namespace keldorn::sql
