// Decoding a table entry through a plan prepared once per statement: the whole row
// (with a fast path for tables keyed by their first column), a projection of chosen
// columns into output slots, or a scan layout followed by the VIRTUAL columns. A
// projection first tries its row template, which reads fixed-offset cells without
// walking the row; any row the template does not fit (another column count, a NULL
// before the last projected column, an unexpected tag) goes through the fallback
// column reader, with the same result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "keldorn-sql/encoding/row_template.h"
#include "keldorn-sql/relation/expression_evaluator.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/row.h"

namespace keldorn::sql {

// A compiled decode program of one table for a set of columns, built by the executor.
class ScanLayout {
 public:
  virtual ~ScanLayout() = default;
  // Sizes `values` to the layout's width and fills it; on failure the values are
  // dropped.
  virtual SqlResult<void> decode(std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> row, std::vector<Value>& values,
                                 const RowContext& context) const = 0;
};

struct WholeRowPlan {
  std::shared_ptr<const ScanLayout> layout;
  // The key is the single column 0, no VIRTUAL columns, no dropped slots: physical
  // column i holds logical column i + 1.
  bool key_first = false;
};

enum class KeyPlacement : std::uint8_t { None, InSlot, First };

struct ProjectionPlan {
  std::size_t width = 0;
  KeyPlacement key_placement = KeyPlacement::None;
  std::size_t key_slot = 0;
  bool integer_key = false;
  std::optional<RowTemplate> row_template;
  // Ascending physical positions and the output slot of each.
  std::vector<std::size_t> fallback_positions;
  std::vector<std::size_t> fallback_slots;
};

struct VirtualLayoutPlan {
  std::shared_ptr<const ScanLayout> layout;
};

using RowDecodePlan = std::variant<WholeRowPlan, ProjectionPlan, VirtualLayoutPlan>;

// The decoded output. `scratch` is the caller's reusable vector; the layout forms
// hand it back as the result and leave it empty.
SqlResult<Row> decode_row_projected(const RowDecodePlan& plan, const TableSchema& schema,
                                    std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> row, std::vector<Value>& scratch,
                                    const RowContext& context);

// The same for a plan of one known form, which a scan keeps and passes per entry
// without building a RowDecodePlan around it.
SqlResult<Row> decode_row_projected(const WholeRowPlan& plan, const TableSchema& schema,
                                    std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> row, std::vector<Value>& scratch,
                                    const RowContext& context);
SqlResult<Row> decode_row_projected(const ProjectionPlan& plan, std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> row);

}  // namespace keldorn::sql
