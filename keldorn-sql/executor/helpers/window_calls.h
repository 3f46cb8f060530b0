// The window calls of a select list and their frames. Extraction replaces every call
// reached through operators, function arguments, CASE, COALESCE, casts, arrays and
// quantified comparisons by an input reference to an extra column (call k of the
// statement reads position row_width + k); a call anywhere else stays in place and
// fails when evaluated. Validation checks a call's name, argument count and frame and
// resolves the frame to offsets from the current row (ROWS) or peer-group bounds
// (RANGE). The thirteen functions are ROW_NUMBER, RANK, DENSE_RANK, NTILE, LAG, LEAD,
// FIRST_VALUE, LAST_VALUE, COUNT, SUM, AVG, MIN and MAX.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct WindowCall {
  std::string name;  // as the node holds it
  std::vector<Expr> args;
  std::optional<WindowFrame> frame;
  std::vector<Expr> partition_by;
  std::vector<OrderByItem> order_by;
};

// Offsets are relative to the current row's position (negative: before it); an
// absent offset is unbounded on that side.
struct ResolvedFrame {
  enum class Kind : std::uint8_t { Rows, Range, NotUsed };
  Kind kind = Kind::NotUsed;
  std::optional<__int128> start_offset;
  std::optional<__int128> end_offset;
  bool sliding = false;          // ROWS starting before the row and ending at or after it
  bool start_unbounded = false;  // RANGE
  bool end_unbounded = false;    // RANGE
};

// The first and last position (inclusive) of a position's peer group.
struct PeerSpan {
  std::size_t first = 0;
  std::size_t last = 0;
};

// A half-open range of partition positions.
struct FrameExtent {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Whether extraction would find a window call in the expression.
bool contains_window_function(const Expr& expr);

// A copy with each reachable call replaced; `next_position` grows by one per call.
Expr extract_window_calls(const Expr& expr, std::size_t& next_position,
                          std::vector<WindowCall>& calls, const ColumnMap& columns);

// The name a rewritten item carries: its alias, else its text as written when the
// rewrite changed it, else none (it is named as any other item).
std::optional<std::string> output_column_name(const std::optional<std::string>& alias,
                                              const Expr& written, const Expr& rewritten);

// The name upper-cased (ASCII letters only).
std::string upper_name(std::string_view name);

// SUM, AVG, MIN, MAX, COUNT, FIRST_VALUE and LAST_VALUE (upper-case names).
bool consumes_frame(std::string_view name);

SqlResult<ResolvedFrame> validate_window_call(const WindowCall& call,
                                              const buffer::CancelFlag* cancel);

// The frame of the row at `position` of a partition of `size` rows. `peers` is read
// only for a RANGE frame bounded by the current row.
FrameExtent frame_extent(const ResolvedFrame& frame, std::size_t position, std::size_t size,
                         std::span<const PeerSpan> peers);

}  // namespace keldorn::sql
